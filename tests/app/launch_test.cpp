// Starting the real program the way game launchers do: with a MAME set's
// zip file (written by Info-ZIP's zip, not by us), its folder, or something
// that is no set at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "support/test_util.h"

using namespace test_util;
namespace fs = std::filesystem;

namespace {

const std::string SM1 = std::string(TG_FILES) + "/sm1/";
const std::string SM2 = std::string(TG_FILES) + "/sm2/";
const std::vector<std::string> SM1_SOUND = {"u10-l1", "u11-l1", "u12-l1", "u13-l1",
                                            "u33-l1", "u34-l1", "u35-l1", "u36-l1"};
const std::vector<std::string> SM2_SOUND = {"sm2_l1.u10", "sm2_l1.u11", "sm2_l1.u12", "sm2_l1.u13",
                                            "sm2_l1.u33", "sm2_l1.u34", "sm2_l1.u35", "sm2_l1.u36"};

// A data directory with nothing in it, and a folder where the sets lie.
struct launch_t {
    temp_dir_t d{"launch"};
    std::string data = d.path + "data/", sets = d.path + "sets/";
    launch_t() {
        fs::create_directories(data);
        fs::create_directories(sets);
    }
    // Zips files from their folder under their own names, stored unless
    // asked (so that a test can damage an entry's bytes).
    void zip(const std::string& zip_path, const std::string& from, const std::vector<std::string>& names,
             bool deflate = false) const {
        std::vector<std::string> args = {"-q", "-j", deflate ? "-6" : "-0", zip_path};
        for (const std::string& n : names) args.push_back(from + n);
        std::string cmd = "zip";
        for (const std::string& a : args) cmd += " '" + a + "'";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    }
    run_result_t start(const std::string& path, int frames = 1) const {
        return run_program_within(60, {"--data-dir", data, "--headless", std::to_string(frames), path},
                                  {"SM2_CONSOLE=1", "SM2_NOREC=1"}, d.path);
    }
    std::string cache(const std::string& set) const { return data + "cache/roms/" + set + "/"; }
};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// The first game's set with the second's beside it: the named zip's ROMs
// decide; two versions in it leave the version to the settings; everything
// lands in the cache once, and a second launch unpacks nothing.
TEST(Launch, SetZipChoosesItsGameAndUnpacksOnce) {
    launch_t l;
    const std::string svmom = l.sets + "svmom.zip";
    l.zip(svmom, SM1, with({"sm-l14.u98", "sm-l15d.u98", "svmom.chd"}, SM1_SOUND));
    l.zip(svmom, SM1, {"svmom.raw"}, true);
    l.zip(l.sets + "svmom2.zip", SM2, with({"sm2-l14.u98"}, SM2_SOUND));
    run_result_t r = l.start(svmom, 60);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "launch: Savage Momentum from " + svmom + "\n")) << r.err;
    EXPECT_TRUE(has(r.err, "launch: unpacking svmom.raw (125 MB), once\n")) << r.err;
    for (const std::string& f : with({"sm-l14.u98", "sm-l15d.u98", "svmom.chd", "svmom.raw"}, SM1_SOUND))
        EXPECT_EQ(read_file(l.cache("svmom") + f), read_file(SM1 + f)) << f;
    EXPECT_FALSE(fs::exists(l.cache("svmom2")));

    const auto raw_time = fs::last_write_time(l.cache("svmom") + "svmom.raw");
    const auto rom_time = fs::last_write_time(l.cache("svmom") + "sm-l14.u98");
    r = l.start(svmom);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.err, "unpacking")) << r.err;
    EXPECT_EQ(fs::last_write_time(l.cache("svmom") + "svmom.raw"), raw_time);
    EXPECT_EQ(fs::last_write_time(l.cache("svmom") + "sm-l14.u98"), rom_time);

    // The second game's own zip, launched by name, is the second game.
    r = l.start(l.sets + "svmom2.zip");
    EXPECT_TRUE(has(r.err, "launch: Savage Momentum 2 from " + l.sets + "svmom2.zip, version 1.4\n")) << r.err;
}

// One version in the zip chooses it; a folder with the files needs no cache.
TEST(Launch, OneVersionAndFolders) {
    launch_t l;
    const std::string one = l.sets + "mine.zip";
    l.zip(one, SM1, with({"sm-l15d.u98", "svmom.chd"}, SM1_SOUND));
    run_result_t r = l.start(one);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "launch: Savage Momentum from " + one + ", version 1.5d\n")) << r.err;

    launch_t f;
    r = f.start(SM2);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "launch: Savage Momentum 2 from " + SM2 + "\n")) << r.err;
    EXPECT_FALSE(fs::exists(f.data + "cache"));
}

// What is no set gives its line and exit 1; nothing is written.
TEST(Launch, WhatIsNoSetIsRefused) {
    launch_t l;
    const std::string text = l.sets + "notes.txt", empty = l.sets + "empty.zip", other = l.sets + "other.zip";
    const std::string cut = l.sets + "cut.zip";
    write_file(text, "not a game\n");
    write_file(empty, "");
    l.zip(other, SM1, {"u10-l1"});
    l.zip(cut, SM1, {"sm-l14.u98", "u10-l1"});
    write_file(cut, read_file(cut).substr(0, 700000));  // a download cut short: no central directory
    const struct {
        std::string path, line;
    } cases[] = {
        {l.sets + "missing.zip", l.sets + "missing.zip: not found\n"},
        {text, text + " holds no boot ROM of Savage Momentum or Savage Momentum 2.\n"},
        {empty, empty + " holds no boot ROM of Savage Momentum or Savage Momentum 2.\n"},
        {other, other + " holds no boot ROM of Savage Momentum or Savage Momentum 2.\n"},
        {cut, cut + " cannot be read as a zip file (Not a zip archive).\n"},
    };
    for (const auto& c : cases) {
        run_result_t r = l.start(c.path);
        EXPECT_EQ(r.status, 1) << c.path;
        EXPECT_EQ(r.err, c.line);
    }
    EXPECT_FALSE(fs::exists(l.data + "cache"));
}

// A damaged entry fails its CRC-32 as it is unpacked and an entry bigger
// than the game's file is refused: neither leaves a file under the game's
// name or a part file, and the launch goes on.
TEST(Launch, DamagedAndOversizedEntriesLeaveNoFile) {
    launch_t l;
    const std::string staging = l.d.path + "staging/";
    fs::create_directories(staging);
    write_file(staging + "u11-l1", std::string(600 * 1024, 'x'));
    const std::string zip = l.sets + "svmom.zip";
    l.zip(zip, SM1, with({"sm-l14.u98"}, {"u10-l1"}));
    l.zip(zip, staging, {"u11-l1"});

    // Damages the first entry's data (stored, so its bytes follow the local
    // header and its name and extra field).
    std::string bytes = read_file(zip);
    const uint8_t* p = (const uint8_t*)bytes.data();
    ASSERT_EQ(get32(p), 0x04034B50u);
    const size_t data = 30 + get16(p + 26) + get16(p + 28);
    bytes[data + 1000] ^= 0x5A;
    write_file(zip, bytes);

    run_result_t r = l.start(zip);
    const std::string cache = l.cache("svmom");
    EXPECT_TRUE(has(r.err, "launch: could not unpack sm-l14.u98 to " + cache + "sm-l14.u98: CRC error\n")) << r.err;
    EXPECT_TRUE(has(r.err, "was not found or is incomplete.\n\nThese files of the set could not be unpacked:\n"
                           "  sm-l14.u98 (from " + zip + "): CRC error\nPut the game files in"))
        << r.err;
    EXPECT_TRUE(has(r.err, "launch: u11-l1 in " + zip + " is 614400 bytes, more than u11-l1 can be; it is not unpacked\n"))
        << r.err;
    EXPECT_FALSE(fs::exists(cache + "sm-l14.u98"));
    EXPECT_FALSE(replace_left_over(cache + "sm-l14.u98"));
    EXPECT_FALSE(fs::exists(cache + "u11-l1"));
    EXPECT_EQ(read_file(cache + "u10-l1"), read_file(SM1 + "u10-l1")) << "the sound entry is whole";
}

namespace {

// Writes a zip of the entries with Python's zipfile (duplicate names and
// links included); each entry: name, the path of its data or a link's
// target, whether it is a link.
struct zip_entry_t {
    std::string name, data;
    bool link;
};
void python_zip(const std::string& zip_path, const std::vector<zip_entry_t>& entries) {
    std::string script = "import zipfile,warnings\nwarnings.simplefilter('ignore')\nz=zipfile.ZipFile('" + zip_path +
                         "','w')\n";
    for (const zip_entry_t& e : entries) {
        if (e.link)
            script += "i=zipfile.ZipInfo('" + e.name + "');i.create_system=3;i.external_attr=0o120777<<16\n"
                      "z.writestr(i,'" + e.data + "')\n";
        else
            script += "z.write('" + e.data + "','" + e.name + "')\n";
    }
    script += "z.close()\n";
    const std::string py = zip_path + ".py";
    write_file(py, script);
    ASSERT_EQ(system(("python3 '" + py + "'").c_str()), 0) << script;
}

}  // namespace

// Among entries of one name the game file is the one that can be it: a link
// named like the boot ROM and an erased chip listed first are passed over,
// and the log says which entry was used.
TEST(Launch, DuplicateNamesPreferTheEntryThatFits) {
    launch_t l;
    const std::string blank = l.d.path + "blank";
    write_file(blank, std::string(512 * 1024, '\xFF'));
    const std::string zip = l.sets + "svmom.zip";
    python_zip(zip, {{"sm-l14.u98", "../../../../../../etc/fistwright-rom-link-0000", true},
                     {"sm-l14.u98", SM1 + "sm-l14.u98", false},
                     {"u10-l1", blank, false},
                     {"u10-l1", SM1 + "u10-l1", false}});
    run_result_t r = l.start(zip);
    const std::string cache = l.cache("svmom");
    EXPECT_TRUE(has(r.err, "launch: Savage Momentum from " + zip + ", version 1.4\n")) << r.err;
    EXPECT_EQ(read_file(cache + "sm-l14.u98"), read_file(SM1 + "sm-l14.u98"));
    EXPECT_EQ(read_file(cache + "u10-l1"), read_file(SM1 + "u10-l1"));
    EXPECT_TRUE(has(r.err, "launch: " + zip + " has 1 other entry named u10-l1; using the one of 524288 bytes"))
        << r.err;
}

// An entry that declares a ROM's size but whose data inflates far beyond it
// is cut at the declared size with the reason: the cache never gets more
// than that (the run may write no more than 1 MB to any file), and no file
// under the game's name.
TEST(Launch, EntryLongerThanItDeclaresIsCutWithTheReason) {
    launch_t l;
    const std::string zip = l.sets + "svmom.zip";
    const std::string py = l.d.path + "liar.py";
    write_file(py, "import struct,zlib,sys\n"
                   "def entry(name, data, size):\n"
                   "    c=zlib.compressobj(9,zlib.DEFLATED,-15); d=c.compress(data)+c.flush()\n"
                   "    crc=zlib.crc32(data[:size]); n=name.encode()\n"
                   "    return n,d,crc,size\n"
                   "u10=open(sys.argv[2],'rb').read()\n"
                   "es=[entry('sm-l14.u98', bytes(64<<20), 512<<10), entry('u10-l1', u10, len(u10))]\n"
                   "out=b''; cd=b''\n"
                   "for n,d,crc,size in es:\n"
                   "    off=len(out)\n"
                   "    out+=struct.pack('<IHHHHHIIIHH',0x04034b50,20,0,8,0,0,crc,len(d),size,len(n),0)+n+d\n"
                   "    cd+=struct.pack('<IHHHHHHIIIHHHHHII',0x02014b50,20,20,0,8,0,0,crc,len(d),size,len(n),0,0,0,0,0,off)+n\n"
                   "out+=cd+struct.pack('<IHHHHIIH',0x06054b50,0,0,len(es),len(es),len(cd),len(out),0)\n"
                   "open(sys.argv[1],'wb').write(out)\n");
    ASSERT_EQ(system(("python3 '" + py + "' '" + zip + "' '" + SM1 + "u10-l1'").c_str()), 0);
    run_result_t r;
    {
        file_size_limit_t limit(1 << 20);
        r = l.start(zip);
    }
    const std::string cache = l.cache("svmom");
    EXPECT_TRUE(has(r.err, "launch: could not unpack sm-l14.u98 to " + cache +
                               "sm-l14.u98: its data is longer than the 524288 bytes it declares\n"))
        << r.err;
    EXPECT_FALSE(fs::exists(cache + "sm-l14.u98"));
    EXPECT_FALSE(replace_left_over(cache + "sm-l14.u98"));
    EXPECT_EQ(read_file(cache + "u10-l1"), read_file(SM1 + "u10-l1")) << "the other entries are unpacked";
}

// An entry that is encrypted says so.
TEST(Launch, EncryptedEntrySaysWhy) {
    launch_t l;
    const std::string zip = l.sets + "svmom.zip";
    const std::string cmd = "zip -q -j -P secret '" + zip + "' '" + SM1 + "sm-l14.u98'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    run_result_t r = l.start(zip);
    EXPECT_TRUE(has(r.err, "launch: could not unpack sm-l14.u98 to " + l.cache("svmom") +
                               "sm-l14.u98: No password provided\n"))
        << r.err;
}
