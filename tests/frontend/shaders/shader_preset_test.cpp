// The preset reader: key/value lines, #reference includes and their order,
// pass options, look-up textures, #pragma parameter declarations, saved
// parameter text and the version line rule. No OpenGL.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frontend/shaders/shader_preset.h"
#include "support/test_util.h"

namespace {

using test_util::temp_dir_t;
using test_util::write_file;

struct files_t {
    const char* name;
    std::string text;
};

// Reads dir + "p.glslp" after writing the files; the error text, "" on success.
std::string read_preset(const temp_dir_t& dir, const std::vector<files_t>& files, shader_preset_t* p) {
    for (const auto& f : files) write_file(dir.path + f.name, f.text);
    // Writing the files first means every #reference and pass file exists before p.glslp is read.
    // The check ties the return value to the text: a failure must leave a non-empty reason, and a
    // success leaves err as the "" it started as.
    char err[512] = "";
    const bool ok = shader_preset_read((dir.path + "p.glslp").c_str(), p, err, sizeof err);
    EXPECT_EQ(ok, !*err) << err;
    return err;
}

std::unique_ptr<shader_preset_t> new_preset() { return std::make_unique<shader_preset_t>(); }

const char* PASS = "void main() {}\n";

TEST(ShaderPreset, MalformedPresetsFailWithTheirLine) {
    temp_dir_t dir("shader_preset_bad");
    const std::string p = dir.path + "p.glslp";
    // With SHADER_KV_MAX at 1024, this is 1025 lines, one more than the table takes; the included
    // file is blamed even though "shaders" was already stored from p.glslp.
    std::string keys;  // one key more than the table holds
    for (int i = 0; i <= SHADER_KV_MAX; i++) keys += "k" + std::to_string(i) + " = v\n";
    struct {
        std::vector<files_t> files;
        std::string want;
    } cases[] = {
        {{}, p + ": cannot read"},
        {{{"p.glslp", "shaders = 0\nshader0 = a.glsl\n"}, {"a.glsl", PASS}}, p + ": no shaders"},
        {{{"p.glslp", "shaders = 33\nshader0 = a.glsl\n"}}, p + ": 33 passes (at most 32)"},
        {{{"p.glslp", "shader0 = a.glsl\n"}}, p + ": no shaders"},
        {{{"p.glslp", "shaders = two\n"}}, p + ": no shaders"},
        {{{"p.glslp", "shaders = -1\n"}}, p + ": no shaders"},
        {{{"p.glslp", "shaders = 2\nshader0 = a.glsl\n"}}, p + ": shader1 missing"},
        {{{"p.glslp", "shaders = 1\nshader0 = gone.glsl\n"}}, dir.path + "gone.glsl: cannot read"},
        {{{"p.glslp", "shaders = 1\nshader0 = sub\n"}}, dir.path + "sub: cannot read"},
        {{{"p.glslp", "shaders = 1\nshader0 = big.glsl\n"}}, dir.path + "big.glsl: larger than 16 MB"},
        {{{"p.glslp", "#reference \"big.glsl\"\nshaders = 1\n"}}, dir.path + "big.glsl: larger than 16 MB"},
        {{{"p.glslp", "#reference \"none.glslp\"\nshaders = 1\n"}}, dir.path + "none.glslp: cannot read"},
        {{{"p.glslp", "#reference \"r1.glslp\"\n"}}, dir.path + "r9.glslp: #reference nested more than 8 deep"},
        {{{"p.glslp", "shaders = 1\n#reference \"keys.glslp\"\nshader0 = a.glsl\n"}, {"keys.glslp", keys}},
         dir.path + "keys.glslp: more than 1024 keys"},
    };
    // Written once outside the cases, so cases that name a.glsl without listing it still find it.
    test_util::write_file(dir.path + "a.glsl", PASS);
    // This makes "sub" a directory, so naming it as a pass must fail as unreadable rather than be
    // read.
    test_util::write_file(dir.path + "sub/x", "");
    // One byte over SHADER_FILE_MAX, so the 16 MB limit is exercised both for a pass file and for
    // a #reference target.
    test_util::write_file(dir.path + "big.glsl", std::string(SHADER_FILE_MAX + 1, ' '));
    // This builds the chain r1 -> r2 -> ... -> r10. p.glslp is level 0 and r8 is level 8, so r9 is
    // the first file past the limit and is the one named.
    for (int i = 1; i <= 9; i++)
        write_file(dir.path + "r" + std::to_string(i) + ".glslp",
                   "#reference \"r" + std::to_string(i + 1) + ".glslp\"\n");
    auto preset = new_preset();
    for (const auto& c : cases) {
        // Removing p.glslp matters only for the first case, which lists no files and so must hit
        // "cannot read"; every other case rewrites p.glslp. The same preset object is reused
        // across all cases.
        remove(p.c_str());
        EXPECT_EQ(read_preset(dir, c.files, preset.get()), c.want);
    }
    // Eight levels down is still read.
    write_file(dir.path + "r8.glslp", "shaders = 1\nshader0 = a.glsl\n");
    // Here r8 has become a leaf, so the chain stops at exactly eight levels and the read succeeds.
    EXPECT_EQ(read_preset(dir, {{"p.glslp", "#reference \"r1.glslp\"\n"}}, preset.get()), "");
    EXPECT_EQ(preset->npass, 1);
}

// A preset over eight files each including the next ten times would be 10^7
// reads: the reading stops at the 65th file with that reason, while 64 files
// are read.
TEST(ShaderPreset, ReferenceFanOutStopsAtTheFileLimit) {
    // Depth-first, the reads go p, f1..f7 (8 files), then ten f8 (18), and each later f7 adds 11
    // more: 29, 40, 51, 62. The next f7 is 63, then f8 is 64 and f8 again is 65, so the error
    // names f8.
    temp_dir_t dir("shader_preset_fan");
    write_file(dir.path + "a.glsl", PASS);
    for (int i = 1; i <= 8; i++) {
        std::string text;
        for (int k = 0; k < 10; k++) text += "#reference \"f" + std::to_string(i + 1) + ".glslp\"\n";
        write_file(dir.path + "f" + std::to_string(i) + ".glslp", i < 8 ? text : "shaders = 1\nshader0 = a.glsl\n");
    }
    auto preset = new_preset();
    EXPECT_EQ(read_preset(dir, {{"p.glslp", "#reference \"f1.glslp\"\n"}}, preset.get()),
              dir.path + "f8.glslp: #reference reads more than 64 files");
    std::string wide;  // the preset and 63 includes
    // The same file included 63 times is accepted, so repeats count toward the file limit but are
    // not refused as a loop. With the preset itself that makes 64 files, and one more include
    // makes 65.
    for (int k = 0; k < SHADER_REF_FILES - 1; k++) wide += "#reference \"f8.glslp\"\n";
    EXPECT_EQ(read_preset(dir, {{"p.glslp", wide}}, preset.get()), "");
    EXPECT_EQ(read_preset(dir, {{"p.glslp", wide + "#reference \"f8.glslp\"\n"}}, preset.get()),
              dir.path + "f8.glslp: #reference reads more than 64 files");
}

// Later lines win, whether they come before or after an include, and a pass
// file is found beside the preset that named it.
TEST(ShaderPreset, ReferencesAndOverrides) {
    temp_dir_t dir("shader_preset_ref");
    auto p = new_preset();
    // This input mixes several forms in one read: a quoted count, CRLF and bare CR line ends,
    // indented #reference, and trailing "#" and "//" comments. It also has a line with no "=",
    // which is skipped rather than reported.
    const std::string err = read_preset(
        dir,
        {{"base/crt.glslp", "shaders = \"2\"\nshader0 = one.glsl\r\nshader1 = two.glsl\rscale0 = 2\nalias0 = First\n"},
         {"base/one.glsl", PASS},
         {"base/two.glsl", PASS},
         {"p.glslp", "alias0 = Early\n  #reference \"base/crt.glslp\"  \n// a comment\n# another\n"
                     "scale0 = 3 # three\nshader1 = mine.glsl // here\nbroken line\n"},
         {"mine.glsl", PASS}},
        p.get());
    ASSERT_EQ(err, "");
    ASSERT_EQ(p->npass, 2);
    // shader0 comes from base/crt.glslp, so its path is resolved in base/. shader1 is overridden
    // in p.glslp and so resolves beside p.glslp.
    EXPECT_EQ(std::string(p->pass[0].path), dir.path + "base/one.glsl");
    EXPECT_EQ(std::string(p->pass[1].path), dir.path + "mine.glsl");
    EXPECT_EQ(p->pass[0].scale_x, 3.0f);
    // alias0 = Early comes before the include, so the included file's later "First" replaces it.
    EXPECT_STREQ(p->pass[0].alias, "First");
    // shader_preset_value reads the table left by the last read. The trailing "# three" is gone
    // from the stored value.
    EXPECT_STREQ(shader_preset_value("scale0"), "3");
    EXPECT_EQ(shader_preset_value("broken line"), nullptr);
}

TEST(ShaderPreset, PassOptions) {
    temp_dir_t dir("shader_preset_pass");
    auto p = new_preset();
    ASSERT_EQ(read_preset(dir,
                          {{"a.glsl", PASS},
                           {"p.glslp",
                            "shaders=4\nshader0=a.glsl\nshader1=a.glsl\nshader2=a.glsl\nshader3=a.glsl\n"
                            "filter_linear0=true\nfloat_framebuffer0=1\nsrgb_framebuffer1=yes\nmipmap_input2=TRUE\n"
                            "wrap_mode0=repeat\nwrap_mode1=mirrored_repeat\nwrap_mode2=clamp_to_edge\n"
                            "wrap_mode3=clamp_to_border\nframe_count_mod1=7\nframe_count_mod2=-3\n"
                            "scale_type0=viewport\nscale0=0.5\nscale_type_y1=absolute\nscale_y1=100\n"
                            "scale_type2=absolute\nscale_type_x2=source\nscale_x2=2\nscale_y2=240\n"
                            "filter_linear4=false\n"}},
                          p.get()),
              "");
    // These are the expected values per pass. Pass 1 sets only its y axis to absolute, so x stays
    // source at scale 1. Pass 2 sets absolute for both axes and then scale_type_x2 turns x back to
    // source. Pass 3 has no scale keys, so scaled is false.
    const struct {
        bool linear, fl, srgb, mip;
        int wrap;
        unsigned mod;
        bool scaled;
        int tx, ty;
        float sx, sy;
    } want[4] = {
        {true, true, false, false, SHADER_WRAP_REPEAT, 0, true, SHADER_SCALE_VIEWPORT, SHADER_SCALE_VIEWPORT, 0.5f, 0.5f},
        {false, false, false, false, SHADER_WRAP_MIRRORED, 7, true, SHADER_SCALE_SOURCE, SHADER_SCALE_ABSOLUTE, 1, 100},
        {false, false, false, false, SHADER_WRAP_EDGE, 0, true, SHADER_SCALE_SOURCE, SHADER_SCALE_ABSOLUTE, 2, 240},
        {false, false, false, false, SHADER_WRAP_BORDER, 0, false, SHADER_SCALE_SOURCE, SHADER_SCALE_SOURCE, 1, 1},
    };
    for (int i = 0; i < 4; i++) {
        const shader_pass_desc_t& d = p->pass[i];
        const auto& w = want[i];
        EXPECT_EQ(d.filter_linear, w.linear) << i;
        EXPECT_EQ(d.float_framebuffer, w.fl) << i;
        EXPECT_EQ(d.srgb_framebuffer, w.srgb) << i;
        // "yes" (srgb1) and "TRUE" (mip2) both read as false. frame_count_mod2 = -3 is expected to
        // read as 0.
        EXPECT_EQ(d.mipmap_input, w.mip) << i;  // only "true" and "1" count
        EXPECT_EQ(d.wrap, w.wrap) << i;
        EXPECT_EQ(d.frame_count_mod, w.mod) << i;
        EXPECT_EQ(d.scaled, w.scaled) << i;
        EXPECT_EQ(d.scale_type_x, w.tx) << i;
        EXPECT_EQ(d.scale_type_y, w.ty) << i;
        EXPECT_EQ(d.scale_x, w.sx) << i;
        EXPECT_EQ(d.scale_y, w.sy) << i;
    }
    // filter_linear4 names the pass after the last one; it sets final_linear, and "false" turns it
    // off. In LookUpTextures, which has no such key, final_linear stays true.
    EXPECT_FALSE(p->final_linear);
}

TEST(ShaderPreset, LookUpTextures) {
    temp_dir_t dir("shader_preset_lut");
    auto p = new_preset();
    ASSERT_EQ(read_preset(dir,
                          {{"a.glsl", PASS},
                           {"lut/l.glslp", "Mask = mask.png\nMask_linear = true\nMask_wrap_mode = repeat\n"},
                           {"p.glslp", "#reference \"lut/l.glslp\"\nshaders=1\nshader0=a.glsl\n"
                                       "textures = \"Mask; Gone ;Pal\"\nPal=pal.png\nPal_mipmap=true\nPal_linear=1\n"}},
                          p.get()),
              "");
    // In the textures list the names are trimmed of spaces. A name with no path key, such as Gone,
    // is skipped, so the LUT indices close up.
    ASSERT_EQ(p->nlut, 2);  // Gone has no file
    EXPECT_STREQ(p->lut[0].name, "Mask");
    // Mask's path was given in lut/l.glslp, so it resolves in lut/. Pal's path resolves beside
    // p.glslp.
    EXPECT_EQ(std::string(p->lut[0].path), dir.path + "lut/mask.png");
    EXPECT_TRUE(p->lut[0].linear);
    EXPECT_FALSE(p->lut[0].mipmap);
    EXPECT_EQ(p->lut[0].wrap, SHADER_WRAP_REPEAT);
    EXPECT_STREQ(p->lut[1].name, "Pal");
    EXPECT_EQ(std::string(p->lut[1].path), dir.path + "pal.png");
    EXPECT_FALSE(p->lut[1].linear);  // LUT switches take only "true"
    EXPECT_TRUE(p->lut[1].mipmap);
    // With no wrap key given, the wrap is border.
    EXPECT_EQ(p->lut[1].wrap, SHADER_WRAP_BORDER);
    EXPECT_TRUE(p->final_linear);
}

TEST(ShaderPreset, ParameterDeclarations) {
    temp_dir_t dir("shader_preset_params");
    auto p = new_preset();
    const std::string a =
        "#pragma parameter GLOW \"Glow amount\" 0.5 0.0 1.0\n"
        "#pragma parameter GLOW \"Again\" 0.9 0.0 1.0 0.1\n"
        "#pragma parameter MASK \"\" 2 0 4 0.5\n"
        "#pragma parameter NEG \"Negative step\" 1 0 2 -1\n"
        "#pragma parameter SHORT \"Two numbers\" 1 0\n"
        "#pragma parameter LATE\n\"Quote on the next line\" 1 0 2\n"
        "#ifdef PARAMETER_UNIFORM\nuniform float GLOW;\n#endif\nvoid main() {}\n";
    const std::string b = "#pragma parameter MASK \"Second pass\" 3 0 4\n#pragma parameter WIDTH \"W\" 1 0 8 1\n";
    ASSERT_EQ(read_preset(dir,
                          {{"a.glsl", a},
                           {"b.glsl", b},
                           {"p.glslp", "shaders=2\nshader0=a.glsl\nshader1=b.glsl\nparameters=\"WIDTH;NONE;MASK\"\n"
                                       "WIDTH=4\nMASK=zero\nNONE=1\n"}},
                          p.get()),
              "");
    struct {
        const char* name;
        const char* desc;
        float def, min, max, step, value;
    } want[] = {
        {"GLOW", "Glow amount", 0.5f, 0, 1, 0.05f, 0.5f},
        {"MASK", "MASK", 0, 0, 4, 0.5f, 0},  // overridden by the preset (a word reads as 0)
        {"NEG", "Negative step", 1, 0, 2, 0.1f, 1},
        {"WIDTH", "W", 4, 0, 8, 1, 4},
    };
    // Only four are kept. SHORT, with two numbers, and LATE, with its quote on the next line, are
    // dropped. NONE is listed but never declared. The order follows the declarations, not the
    // "parameters" list. A preset value sets both def and value.
    ASSERT_EQ(p->nparams, 4);
    for (int i = 0; i < 4; i++) {
        const shader_param_t& q = p->params[i];
        EXPECT_STREQ(q.name, want[i].name);
        EXPECT_STREQ(q.desc, want[i].desc);
        EXPECT_FLOAT_EQ(q.def, want[i].def) << q.name;
        EXPECT_FLOAT_EQ(q.min, want[i].min) << q.name;
        EXPECT_FLOAT_EQ(q.max, want[i].max) << q.name;
        EXPECT_FLOAT_EQ(q.step, want[i].step) << q.name;
        EXPECT_FLOAT_EQ(q.value, want[i].value) << q.name;
    }
}

TEST(ShaderPreset, AtMost160Parameters) {
    std::string src;
    for (int i = 0; i < 200; i++) src += "#pragma parameter P" + std::to_string(i) + " \"p\" 1 0 2\n";
    // The vector holds exactly SHADER_PARAM_MAX entries, so the scan must stop there. params[159]
    // being P159 shows that the first declarations are kept.
    std::vector<shader_param_t> params(SHADER_PARAM_MAX);
    int n = 0;
    shader_scan_params(src, params.data(), &n);
    EXPECT_EQ(n, SHADER_PARAM_MAX);
    EXPECT_STREQ(params[159].name, "P159");
}

TEST(ShaderPreset, SavedParameterText) {
    shader_param_t params[3] = {{"A", "a", 0.5f, 0, 1, 0.05f, 0.5f},
                                {"B", "b", 1, 0, 4, 0.5f, 1},
                                {"C", "c", 2, 0, 4, 0.5f, 2}};
    char out[256];
    // format writes only the values that differ from their default; with none changed, the output
    // is "".
    shader_params_format(params, 3, out, sizeof out);
    EXPECT_STREQ(out, "");  // nothing changed
    // Spaces around names and values are trimmed. The unknown Z is ignored, the empty "B=" leaves
    // B at 1, and "junk" has no "=", so it is dropped.
    shader_params_parse(params, 3, " A = 0.75 ;C=3;Z=1;B=;junk");
    EXPECT_FLOAT_EQ(params[0].value, 0.75f);
    EXPECT_FLOAT_EQ(params[1].value, 1);
    EXPECT_FLOAT_EQ(params[2].value, 3);
    shader_params_format(params, 3, out, sizeof out);
    EXPECT_STREQ(out, "A=0.75;C=3");
    // The next pair is written only while 80 bytes remain.
    shader_params_format(params, 3, out, 85);
    EXPECT_STREQ(out, "A=0.75");
    shader_params_format(params, 3, out, 79);
    EXPECT_STREQ(out, "");
}

TEST(ShaderPreset, VersionLine) {
    struct {
        const char* source;
        int glsl;
        const char* version;
        const char* rest;
    } cases[] = {
        {"void main() {}\n", 120, "#version 110\n", "void main() {}\n"},
        {"void main() {}\n", 130, "#version 130\n", "void main() {}\n"},
        {"void main() {}\n", 0, "#version 110\n", "void main() {}\n"},
        {"// x\n#version 120\r\nvoid main() {}\n", 450, "#version 120\n", "// x\n            \r\nvoid main() {}\n"},
        {"#version 130", 110, "#version 130\n", "            "},
    };
    for (const auto& c : cases) {
        std::string src = c.source, version;
        shader_split_version(&src, &version, c.glsl);
        EXPECT_EQ(version, c.version) << c.source;
        EXPECT_EQ(src, c.rest) << c.source;
    }
}

// At most 1024 entries: one more is refused, naming the file.
TEST(ShaderPreset, EntryLimit) {
    for (int extra : {0, 1}) {
        // The key table is shared state, so it is cleared before each round.
        shader_preset_clear();
        std::string text;
        for (int i = 0; i < SHADER_KV_MAX + extra; i++) text += "k" + std::to_string(i) + "=v\n";
        char err[128] = "";
        EXPECT_EQ(shader_preset_parse_text(text.data(), text.size(), "d/p.glslp", 0, err, sizeof err), !extra);
        EXPECT_STREQ(err, extra ? "d/p.glslp: more than 1024 keys" : "");
        // Even when the 1025th key is refused, the first 1024 stay stored, up to k1023.
        EXPECT_EQ(shader_preset_count(), SHADER_KV_MAX);
        EXPECT_STREQ(shader_preset_value("k1023"), "v");
    }
}

}  // namespace
