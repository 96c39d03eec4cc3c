#include "frontend/shaders/shader_preset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// folder is the folder of the file that set the entry, so a relative value is joined to that
// file's folder rather than to the top preset's.
struct kv_t {
    char key[96];
    char value[512];
    char folder[1024];
};

// The entries read so far and how many preset files they came from.
struct table_t {
    kv_t kv[SHADER_KV_MAX];
    int n;
    int files;
};
table_t table;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Copies [b, e) trimmed of blanks into out (cut to size - 1 characters).
void copy_trimmed(const char* b, const char* e, char* out, size_t size) {
    while (b < e && is_space(*b)) b++;
    while (e > b && is_space(e[-1])) e--;
    // size must be at least 1; with size 1 out is left empty. For example, "  ab  " becomes "ab".
    const size_t n = std::min((size_t)(e - b), size - 1);
    memcpy(out, b, n);
    out[n] = 0;
}

// A plain forward search that returns the first match lying wholly inside [b, e); an empty what
// matches at b.
const char* find(const char* b, const char* e, const char* what) {
    const size_t n = strlen(what);
    for (const char* p = b; p + n <= e; p++)
        if (memcmp(p, what, n) == 0) return p;
    return nullptr;
}

bool starts(const char* b, const char* e, const char* what) {
    const size_t n = strlen(what);
    return (size_t)(e - b) >= n && memcmp(b, what, n) == 0;
}

// The whole of a regular file, at most SHADER_FILE_MAX bytes.
bool read_text(const char* path, std::string* out, char* err, size_t errsz) {
    char why[256];
    FILE* f = plat_open_input(path, false, why, sizeof why);
    out->clear();
    char buf[65536];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof buf, f)) > 0 && out->size() <= SHADER_FILE_MAX) out->append(buf, n);
    const bool ok = f && !ferror(f);
    if (f) fclose(f);
    if (!ok) {
        snprintf(err, errsz, "%s: cannot read", path);
        return false;
    }
    if (out->size() > SHADER_FILE_MAX) {
        snprintf(err, errsz, "%s: larger than %u MB", path, (unsigned)(SHADER_FILE_MAX >> 20));
        return false;
    }
    return true;
}

// The folder of a path, with its separator ("" when it has none).
void folder_of(const char* path, char* out, size_t size) {
    const char* a = strrchr(path, '/');
    const char* b = strrchr(path, '\\');
    // With both pointers null, cut is null and the folder is empty. The later separator wins:
    // "shaders/crt/x.glslp" gives "shaders/crt/".
    const char* cut = a > b ? a : b;
    snprintf(out, size, "%.*s", cut ? (int)(cut - path + 1) : 0, path);
}

bool parse_file(const char* path, int depth, char* err, size_t errsz) {
    // Includes that fan out would otherwise multiply: each level of ten
    // references costs ten times the reading of the one below.
    if (depth > SHADER_REF_DEPTH) {
        snprintf(err, errsz, "%s: #reference nested more than %d deep", path, SHADER_REF_DEPTH);
        return false;
    }
    // The count rises before the read, so files that fail to read are counted too. Only
    // shader_preset_clear resets it.
    if (++table.files > SHADER_REF_FILES) {
        snprintf(err, errsz, "%s: #reference reads more than %d files", path, SHADER_REF_FILES);
        return false;
    }
    std::string text;
    if (!read_text(path, &text, err, errsz)) return false;
    return shader_preset_parse_text(text.data(), text.size(), path, depth, err, errsz);
}

const kv_t* lookup(const char* key) {
    // Newest first, so the last assignment of a key wins.
    for (int i = table.n - 1; i >= 0; i--)
        if (strcmp(table.kv[i].key, key) == 0) return &table.kv[i];
    return nullptr;
}

const kv_t* lookup_i(const char* key, int i) {
    char k[96];
    // For example, ("shader", 3) looks up "shader3".
    snprintf(k, sizeof k, "%s%d", key, i);
    return lookup(k);
}

// Only "true" and "1" count; "True", any other text, or a missing key is false.
bool is_true(const kv_t* e) { return e && (strcmp(e->value, "true") == 0 || strcmp(e->value, "1") == 0); }

int wrap_mode(const kv_t* e) {
    if (!e) return SHADER_WRAP_BORDER;
    if (strcmp(e->value, "repeat") == 0) return SHADER_WRAP_REPEAT;
    if (strcmp(e->value, "mirrored_repeat") == 0) return SHADER_WRAP_MIRRORED;
    if (strcmp(e->value, "clamp_to_edge") == 0) return SHADER_WRAP_EDGE;
    return SHADER_WRAP_BORDER;
}

int scale_type(const kv_t* e, int fallback) {
    if (!e) return fallback;
    if (strcmp(e->value, "viewport") == 0) return SHADER_SCALE_VIEWPORT;
    if (strcmp(e->value, "absolute") == 0) return SHADER_SCALE_ABSOLUTE;
    // An unknown name gives source, not fallback. So scale_type0=foo yields source for both axes.
    return SHADER_SCALE_SOURCE;
}

// Text that is not a number gives 0, not fallback.
float number(const kv_t* e, float fallback) { return e ? strtof(e->value, nullptr) : fallback; }

void join(const kv_t* e, char* out, size_t size) { snprintf(out, size, "%s%s", e->folder, e->value); }

// Calls fn for each trimmed, non-empty piece of a ";"-separated list.
template <typename F>
void each_item(const char* list, F fn) {
    const char* p = list;
    while (*p) {
        const char* e = strchr(p, ';');
        if (!e) e = p + strlen(p);
        char item[512];
        copy_trimmed(p, e, item, sizeof item);
        if (*item) fn(item);
        // Empty pieces are skipped, and a trailing ";" ends the loop. For example, "a; ;b;" calls
        // fn("a") and then fn("b").
        p = *e ? e + 1 : e;
    }
}

shader_param_t* find_param(shader_param_t* params, int n, const char* name) {
    for (int i = 0; i < n; i++)
        if (strcmp(params[i].name, name) == 0) return &params[i];
    return nullptr;
}

bool read_pass(const char* preset, shader_preset_t* p, int i, char* err, size_t errsz) {
    shader_pass_desc_t& d = p->pass[i];
    const kv_t* file = lookup_i("shader", i);
    if (!file) {
        snprintf(err, errsz, "%s: shader%d missing", preset, i);
        return false;
    }
    join(file, d.path, sizeof d.path);
    if (!read_text(d.path, &d.source, err, errsz)) return false;
    // The first pass to declare a name fixes its range and default; later passes cannot change it.
    shader_scan_params(d.source, p->params, &p->nparams);
    d.filter_linear = is_true(lookup_i("filter_linear", i));
    d.float_framebuffer = is_true(lookup_i("float_framebuffer", i));
    d.srgb_framebuffer = is_true(lookup_i("srgb_framebuffer", i));
    d.mipmap_input = is_true(lookup_i("mipmap_input", i));
    d.wrap = wrap_mode(lookup_i("wrap_mode", i));
    const kv_t* mod = lookup_i("frame_count_mod", i);
    const long m = mod ? strtol(mod->value, nullptr, 10) : 0;
    // 0 stands for a missing, non-positive or out-of-range value.
    d.frame_count_mod = m > 0 && m <= 0x7FFFFFFF ? (unsigned)m : 0;
    const kv_t* alias = lookup_i("alias", i);
    snprintf(d.alias, sizeof d.alias, "%.63s", alias ? alias->value : "");
    const kv_t* both = lookup_i("scale_type", i);
    const kv_t* tx = lookup_i("scale_type_x", i);
    const kv_t* ty = lookup_i("scale_type_y", i);
    // The axis key wins over the combined key, which wins over source. For example,
    // scale_type0=viewport with scale_type_y0=absolute gives x viewport and y absolute.
    d.scaled = both || tx || ty;
    d.scale_type_x = scale_type(tx, scale_type(both, SHADER_SCALE_SOURCE));
    d.scale_type_y = scale_type(ty, scale_type(both, SHADER_SCALE_SOURCE));
    // scale_x and scale_y each fall back to scale, then to 1.
    const float s = number(lookup_i("scale", i), 1.0f);
    d.scale_x = number(lookup_i("scale_x", i), s);
    d.scale_y = number(lookup_i("scale_y", i), s);
    return true;
}

}  // namespace

// Entries are not erased; new ones overwrite them from the start.
void shader_preset_clear() { table.n = table.files = 0; }

int shader_preset_count() { return table.n; }

const char* shader_preset_value(const char* key) {
    const kv_t* e = lookup(key);
    return e ? e->value : nullptr;
}

bool shader_preset_parse_text(const char* text, size_t len, const char* path, int depth, char* err, size_t errsz) {
    char folder[1024];
    folder_of(path, folder, sizeof folder);
    const char* end = text + len;
    const char* line = text;
    while (line < end) {
        const char* e = line;
        while (e < end && *e != '\r' && *e != '\n') e++;
        // A "\r\n" pair leaves an empty line between its two characters, and that line is skipped
        // as blank.
        const char* next = e < end ? e + 1 : e;
        const char* b = line;
        while (b < e && is_space(*b)) b++;
        while (e > b && is_space(e[-1])) e--;
        line = next;
        // The quoted path is always prefixed with this file's folder. A #reference line without
        // two quotes is ignored.
        if (starts(b, e, "#reference")) {
            const char* q1 = find(b, e, "\"");
            const char* q2 = q1 ? find(q1 + 1, e, "\"") : nullptr;
            if (!q2) continue;
            char path[2048];
            snprintf(path, sizeof path, "%s%.*s", folder, (int)(q2 - q1 - 1), q1 + 1);
            if (!parse_file(path, depth + 1, err, errsz)) return false;
            continue;
        }
        // Checked after #reference, so every other line starting with "#" is a comment.
        if (b == e || *b == '#' || starts(b, e, "//")) continue;
        const char* eq = find(b, e, "=");
        if (!eq) continue;
        if (table.n >= SHADER_KV_MAX) {
            snprintf(err, errsz, "%s: more than %d keys", path, SHADER_KV_MAX);
            return false;
        }
        kv_t& k = table.kv[table.n++];
        copy_trimmed(b, eq, k.key, sizeof k.key);
        const char* v = eq + 1;
        while (v < e && is_space(*v)) v++;
        // A quoted value runs to the next quote, so "#" and "//" inside it are kept. Without a
        // closing quote, it runs to the end of the line.
        if (v < e && *v == '"') {
            const char* q = find(v + 1, e, "\"");
            copy_trimmed(v + 1, q ? q : e, k.value, sizeof k.value);
        } else {
            // An unquoted value ends at its first "#" or "//": `scale0 = 2.0 # x` gives "2.0".
            const char* hash = find(v, e, "#");
            const char* slashes = find(v, e, "//");
            const char* cut = e;
            if (hash && hash < cut) cut = hash;
            if (slashes && slashes < cut) cut = slashes;
            copy_trimmed(v, cut, k.value, sizeof k.value);
        }
        snprintf(k.folder, sizeof k.folder, "%s", folder);
    }
    return true;
}

void shader_scan_params(const std::string& source, shader_param_t* params, int* nparams) {
    static const char PRAGMA[] = "#pragma parameter";
    const char* end = source.data() + source.size();
    // Searching again from at + 1 finds each later declaration, including any inside comments.
    for (size_t at = source.find(PRAGMA); at != std::string::npos; at = source.find(PRAGMA, at + 1)) {
        const char* p = source.data() + at + sizeof PRAGMA - 1;
        while (p < end && is_space(*p)) p++;
        const char* nb = p;
        while (p < end && !is_space(*p) && *p != '\r' && *p != '\n' && *p != '"') p++;
        if (p == nb) continue;
        shader_param_t q = {};
        snprintf(q.name, sizeof q.name, "%.*s", (int)(p - nb), nb);
        // The description's opening quote belongs on the declaration's line.
        const char* q1 = p;
        while (q1 < end && *q1 != '"' && *q1 != '\r' && *q1 != '\n') q1++;
        if (q1 >= end || *q1 != '"') continue;
        const char* q2 = static_cast<const char*>(memchr(q1 + 1, '"', end - q1 - 1));
        if (!q2) continue;
        copy_trimmed(q1 + 1, q2, q.desc, sizeof q.desc);
        float v[4];
        int got = 0;
        const char* s = q2 + 1;
        // Reads up to four numbers. `"Glow" 0.5 0.0 1.0 0.05` gives def 0.5, min 0, max 1 and step
        // 0.05. Without the fourth number, step is (1 - 0) / 20 = 0.05.
        for (; got < 4; got++) {
            char* stop;
            // The source ends with its terminating NUL, so strtof stops there.
            v[got] = strtof(s, &stop);
            if (stop == s) break;
            s = stop;
        }
        // A declaration with fewer than three numbers is dropped. A repeated name keeps its first
        // declaration.
        if (got < 3 || find_param(params, *nparams, q.name) || *nparams >= SHADER_PARAM_MAX) continue;
        q.def = q.value = v[0];
        q.min = v[1];
        q.max = v[2];
        q.step = got == 4 && v[3] > 0 ? v[3] : (q.max - q.min) / 20;
        if (!*q.desc) snprintf(q.desc, sizeof q.desc, "%s", q.name);
        params[(*nparams)++] = q;
    }
}

bool shader_preset_read(const char* path, shader_preset_t* p, char* err, size_t errsz) {
    // The counts are zeroed first, so on failure *p holds only what was read before the error.
    shader_preset_clear();
    p->npass = p->nlut = p->nparams = 0;
    if (!parse_file(path, 0, err, errsz)) return false;
    const kv_t* shaders = lookup("shaders");
    const long n = shaders ? strtol(shaders->value, nullptr, 10) : 0;
    if (n < 1) {
        snprintf(err, errsz, "%s: no shaders", path);
        return false;
    }
    if (n > SHADER_PASS_MAX) {
        snprintf(err, errsz, "%s: %ld passes (at most %d)", path, n, SHADER_PASS_MAX);
        return false;
    }
    if (const kv_t* textures = lookup("textures")) {
        each_item(textures->value, [&](const char* name) {
            const kv_t* file = lookup(name);
            if (!file || p->nlut >= SHADER_LUT_MAX) return;
            shader_lut_desc_t& l = p->lut[p->nlut++];
            snprintf(l.name, sizeof l.name, "%.63s", name);
            join(file, l.path, sizeof l.path);
            char key[600];
            snprintf(key, sizeof key, "%s_linear", name);
            const kv_t* e = lookup(key);
            // Only "true" counts here; unlike is_true, "1" does not.
            l.linear = e && strcmp(e->value, "true") == 0;
            snprintf(key, sizeof key, "%s_mipmap", name);
            e = lookup(key);
            l.mipmap = e && strcmp(e->value, "true") == 0;
            snprintf(key, sizeof key, "%s_wrap_mode", name);
            l.wrap = wrap_mode(lookup(key));
        });
    }
    for (int i = 0; i < n; i++) {
        if (!read_pass(path, p, i, err, errsz)) return false;
        // Raised after each pass, so on failure npass is the number of passes read.
        p->npass = i + 1;
    }
    // The key one past the last pass, filter_linearN with N equal to shaders, sets the final
    // copy's filtering; a missing key means linear.
    const kv_t* last = lookup_i("filter_linear", (int)n);
    p->final_linear = !last || is_true(last);
    if (const kv_t* overrides = lookup("parameters")) {
        each_item(overrides->value, [&](const char* name) {
            const kv_t* e = lookup(name);
            shader_param_t* q = find_param(p->params, p->nparams, name);
            // An override sets both the default and the value, and applies only to names some pass
            // declares.
            if (e && q) q->def = q->value = strtof(e->value, nullptr);
        });
    }
    return true;
}

void shader_params_format(const shader_param_t* params, int nparams, char* out, size_t size) {
    if (!size) return;
    size_t used = 0;
    out[0] = 0;
    // Before each pair at least 80 bytes must remain, so a long output stops early and leaves room
    // to spare.
    for (int i = 0; i < nparams && size - used >= 80; i++) {
        if (params[i].value == params[i].def) continue;
        const int w = snprintf(out + used, size - used, "%s%s=%g", used ? ";" : "", params[i].name, params[i].value);
        // A return value at or past the space left means the pair was cut short.
        if (w < 0 || (size_t)w >= size - used) {
            out[used] = 0;  // a pair that does not fit is left out whole
            break;
        }
        used += w;
    }
}

void shader_params_parse(shader_param_t* params, int nparams, const char* text) {
    if (!text) return;
    each_item(text, [&](const char* item) {
        const char* eq = strchr(item, '=');
        if (!eq) return;
        char name[64];
        copy_trimmed(item, eq, name, sizeof name);
        shader_param_t* q = find_param(params, nparams, name);
        char* stop;
        const float v = strtof(eq + 1, &stop);
        // An unknown name, missing digits, or an infinite or NaN value leaves the parameter as it
        // was.
        if (q && stop != eq + 1 && std::isfinite(v)) q->value = v;
    });
}

void shader_split_version(std::string* source, std::string* version, int glsl) {
    const size_t at = source->find("#version");
    if (at == std::string::npos) {
        *version = glsl >= 130 ? "#version 130\n" : "#version 110\n";
        return;
    }
    size_t end = source->find_first_of("\r\n", at);
    if (end == std::string::npos) end = source->size();
    *version = source->substr(at, end - at) + "\n";
    // The line is overwritten with the same number of spaces, so the source keeps its length and
    // its line count. With no "#version" and glsl 120, *version becomes "#version 110\n".
    source->replace(at, end - at, end - at, ' ');
}
