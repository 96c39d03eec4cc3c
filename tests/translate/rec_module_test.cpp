// Modules from every compiler the program may use, the checks made when a
// module is taken into use, per-function verification with its rebuild
// limit, and the translation state in save states.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/test_board.h"
#include "platform/diag.h"
#include "rec/rec.h"
#include "translate/rec_fixture.h"
#include "support/test_util.h"

namespace {

TEST(RecModule, EveryCompilerBuildsAModuleThatMatchesTheInterpreter) {
    // GCC, Clang and the native program are the host's.
    if (const char* why = test_util::host_tools_missing()) GTEST_SKIP() << why;
    for (const char* cc : {"cc", "clang-14", "tcc"}) {
        SCOPED_TRACE(cc);
        rf_load_program("muldiv");
        std::string err;
        recomp_result_t res{};
        rec_module_init_fn init = rf_build(cc, &res, &err);
        ASSERT_NE(init, nullptr) << err;
        ASSERT_TRUE(rec_use_module(&tb_cpu, init));
        EXPECT_EQ(tb_cpu.rec.mod->image_hash, res.image_hash);
        EXPECT_EQ(tb_cpu.rec.mod->ndsp, 0u);  // built without sound programs
        uint64_t calls = 0;
        EXPECT_EQ(rf_lockstep(400000000, &calls), "");
        EXPECT_EQ(tb.console + "exit " + std::to_string(tb.exit_value) + "\n",
                  tb_capture(std::string(CPU_FIXTURE_BIN) + "/muldiv.native"));
        // A host from another ABI gets no module.
        rec_host_t other = *rec_host_info();
        other.abi = 2;
        EXPECT_EQ(init(&other), nullptr);
        other = *rec_host_info();
        other.sizeof_cpu += 8;
        EXPECT_EQ(init(&other), nullptr);
        rec_unload(&tb_cpu);
    }
}

// A module record made by hand over words placed in RAM2.
void fake_fn(rec_ctx_t*) {}

struct fake_t {
    std::vector<uint32_t> image;
    std::vector<rec_func_t> funcs;
    std::vector<rec_label_t> labels;
    rec_module_t m{};
    fake_t() {
        // Two functions: [0, 16) with ten labels, [16, 32) with one; each
        // range takes in the next function's first word.
        for (uint32_t i = 0; i < 9; i++) image.push_back(0x24000000u + i);
        funcs = {{fake_fn, 0x88000000, 0x88000014}, {fake_fn, 0x88000010, 0x88000024}};
        for (uint16_t i = 0; i < 10; i++) labels.push_back({0x88000000u + 4u * (i % 4), 0});
        labels.push_back({0x88000010, 1});
        m.abi = REC_ABI_VERSION;
        m.sizeof_cpu = sizeof(cpu_t);
        m.sizeof_tlbc = sizeof(tlbc_t);
        m.sizeof_ctx = sizeof(rec_ctx_t);
        m.image_base = 0x88000000;
        strcpy(m.game, "sm2");
        relink();
    }
    void relink() {
        m.funcs = funcs.data();
        m.labels = labels.data();
        m.nfuncs = (uint32_t)funcs.size();
        m.nlabels = (uint32_t)labels.size();
        m.image = image.data();
        m.image_words = (uint32_t)image.size();
    }
};

const fake_t* offered;
const rec_module_t* offer(const rec_host_t*) { return &offered->m; }

void boot_with_image(const fake_t& f) {
    rec_unload(&tb_cpu);
    rec_set_game("sm2");
    std::string err;
    tb_boot("", &err);
    rec_reset(&tb_cpu);
    memcpy(tb_cpu.ram + RAM0_SIZE, f.image.data(), f.image.size() * 4);
    tb_cpu.cpu.cycles = 5000;
}

TEST(RecModule, RefusedRecords) {
    // message: what the refusal prints; why: the reason handed to the caller.
    struct case_t {
        const char* what;
        void (*spoil)(fake_t&);
        const char* message;
        const char* why;
    };
    const char* const damaged = "rec: translated code is damaged, not used\n";
    const case_t cases[] = {
        {"usable", [](fake_t&) {}, nullptr, ""},
        {"no functions", [](fake_t& f) { f.funcs.clear(); }, "", "it has no functions"},
        {"another ABI", [](fake_t& f) { f.m.abi = 2; }, "rec: translated code is from another version, not used\n",
         "it is from another version"},
        {"another CPU layout", [](fake_t& f) { f.m.sizeof_cpu--; },
         "rec: translated code is from another version, not used\n", "it is from another version"},
        {"the other game", [](fake_t& f) { strcpy(f.m.game, "sm1"); }, "", "it is for sm1"},
        {"label past the image", [](fake_t& f) { f.labels[3].pc = 0x88000024; }, damaged,
         "an entry point lies outside its code image"},
        {"label of no function", [](fake_t& f) { f.labels[0].fn = 2; }, damaged,
         "an entry point lies outside its code image"},
        {"range past the image", [](fake_t& f) { f.funcs[1].hi = 0x88000028; }, damaged,
         "a function lies outside its code image"},
        {"range before the image", [](fake_t& f) { f.funcs[0].lo = 0x87fffffc; }, damaged,
         "a function lies outside its code image"},
        {"image outside RAM2", [](fake_t& f) { f.m.image_base = 0x80000000; }, damaged,
         "its code image is not in RAM2"},
        {"image past RAM2", [](fake_t& f) { f.m.image_base = 0x887ffff0; }, damaged,
         "its code image runs past the end of RAM2"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        fake_t f;
        c.spoil(f);
        f.relink();
        boot_with_image(f);
        offered = &f;
        char why[128] = "";
        testing::internal::CaptureStderr();
        bool used = rec_use_module(&tb_cpu, offer, why, sizeof why);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(used, c.message == nullptr);
        EXPECT_EQ(tb_cpu.rec.enabled, used);
        if (c.message) {
            EXPECT_EQ(err, c.message);
        }
        EXPECT_STREQ(why, c.why);
        rec_unload(&tb_cpu);
    }
    fake_t f;
    boot_with_image(f);
    offered = &f;
    EXPECT_FALSE(rec_use_module(&tb_cpu, nullptr));
    diag.norec = true;
    EXPECT_FALSE(rec_use_module(&tb_cpu, offer));
    diag.norec = false;
    // This program links no module in.
    EXPECT_FALSE(rec_init(&tb_cpu));
    EXPECT_FALSE(tb_cpu.rec.enabled);
}

TEST(RecModule, FunctionsAreVerifiedOncePerGenerationAndRebuildsAreLimited) {
    fake_t f;
    boot_with_image(f);
    offered = &f;
    ASSERT_TRUE(rec_use_module(&tb_cpu, offer));
    EXPECT_NE(tb_cpu.rec.map_gen, tb_cpu.rec.code_gen);
    // The first lookup rebuilds at once; all ten labels of the first
    // function are set.
    EXPECT_EQ(tb_cpu.rec.lookup_slow(&tb_cpu, 0x88000004), (rec_fn_t)fake_fn);
    EXPECT_EQ(tb_cpu.rec.map_gen, tb_cpu.rec.code_gen);
    for (int i = 0; i < 4; i++) EXPECT_NE(tb_cpu.rec.map[i], nullptr);
    EXPECT_NE(tb_cpu.rec.map[4], nullptr);
    // Changing the second function's last word refuses it alone.
    uint32_t gen = tb_cpu.rec.code_gen;
    wr32(&tb_cpu, 0x88000020, 0);
    EXPECT_EQ(tb_cpu.rec.code_gen, gen + 1);
    tb_cpu.cpu.cycles += 999999;
    EXPECT_EQ(tb_cpu.rec.lookup_slow(&tb_cpu, 0x88000000), nullptr);  // too soon after the last rebuild
    tb_cpu.cpu.cycles += 1;
    EXPECT_EQ(tb_cpu.rec.lookup_slow(&tb_cpu, 0x88000000), (rec_fn_t)fake_fn);
    EXPECT_EQ(tb_cpu.rec.map[4], nullptr);
    // Its first word belongs to the first function's range too: both go.
    wr32(&tb_cpu, 0x88000020, 0x24000008);
    wr32(&tb_cpu, 0x88000010, 0);
    tb_cpu.cpu.cycles += 1000000;
    EXPECT_EQ(tb_cpu.rec.lookup_slow(&tb_cpu, 0x88000000), nullptr);
    for (int i = 0; i < 5; i++) EXPECT_EQ(tb_cpu.rec.map[i], nullptr);
    // Put back, the same words pass again at the next generation.
    wr32(&tb_cpu, 0x88000010, 0x24000004);
    tb_cpu.cpu.cycles += 1000000;
    EXPECT_EQ(tb_cpu.rec.lookup_slow(&tb_cpu, 0x88000010), (rec_fn_t)fake_fn);
    rec_unload(&tb_cpu);
}

TEST(RecModule, StateBlobRestoresGenerationsAndMapCurrency) {
    fake_t f;
    boot_with_image(f);
    offered = &f;
    ASSERT_TRUE(rec_use_module(&tb_cpu, offer));
    ASSERT_EQ(rec_state(&tb_cpu, nullptr, false), 16u);
    tb_cpu.rec.lookup_slow(&tb_cpu, 0x88000000);
    uint8_t current[16], stale[16];
    rec_state(&tb_cpu, current, false);
    EXPECT_EQ(current[4], 1);
    uint32_t saved_gen = tb_cpu.rec.code_gen;
    wr32(&tb_cpu, 0x88000000, 0x24000000);  // same value: still a new generation
    rec_state(&tb_cpu, stale, false);
    EXPECT_EQ(stale[4], 0);
    tb_cpu.cpu.cycles += 2000000;
    tb_cpu.rec.lookup_slow(&tb_cpu, 0x88000000);  // rebuilt at a later generation
    ASSERT_NE(tb_cpu.rec.map_gen, saved_gen);
    rec_state(&tb_cpu, current, true);
    EXPECT_EQ(tb_cpu.rec.code_gen, saved_gen);
    EXPECT_EQ(tb_cpu.rec.map_gen, saved_gen);  // rebuilt at the restored generation
    EXPECT_NE(tb_cpu.rec.map[0], nullptr);
    rec_state(&tb_cpu, stale, true);
    EXPECT_EQ(tb_cpu.rec.code_gen, saved_gen + 1);
    EXPECT_EQ(tb_cpu.rec.map_gen, saved_gen);  // stale: the next lookup goes the slow way
    uint64_t last;
    memcpy(&last, stale + 8, 8);
    EXPECT_EQ(last, 5000u);
    // Reset and forget make the map stale again.
    rec_reset(&tb_cpu);
    EXPECT_EQ(tb_cpu.rec.code_gen, 1u);
    EXPECT_EQ(tb_cpu.rec.map_gen, 0u);
    rec_unload(&tb_cpu);
    EXPECT_FALSE(tb_cpu.rec.enabled);
}

}  // namespace
