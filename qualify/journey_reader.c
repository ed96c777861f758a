/* The journey folders' format (journeys/README.md): directives, .reg text,
 * placeholders, the expected log; what a machine does with them comes from
 * its adapter (journey_reader.h). */
#include "journey_reader.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---------------------------------------------------------------- text */

void jt_addn(JText *t, const char *s, size_t n)
{
    /* One byte past the n in use is kept for the terminator. Five bytes into an empty text need 6
       and get 12. Adding zero bytes to an empty text still allocates, which jt_c relies on. */
    if (t->n + n + 1 > t->cap) {
        t->cap = (t->n + n + 1) * 2;
        /* The block may move, so s must not point into this same text, and a pointer taken from
           jt_c is stale after a later add. */
        t->p = (char *)realloc(t->p, t->cap);
        if (!t->p)
            abort();
    }
    memcpy(t->p + t->n, s, n);
    t->n += n;
    t->p[t->n] = 0;
}

void jt_add(JText *t, const char *s) { jt_addn(t, s, strlen(s)); }
/* Gives a text that was never filled a real "" in place of NULL. Code that reads p directly calls
   this first for that reason. */
const char *jt_c(JText *t)
{
    if (!t->p)
        jt_addn(t, "", 0);
    return t->p;
}
void jt_free(JText *t)
{
    free(t->p);
    t->p = NULL;
    t->n = t->cap = 0;
}
/* Empties the text but keeps its buffer for the next line. A text without a buffer stays at NULL. */
static void jt_clear(JText *t)
{
    t->n = 0;
    if (t->p)
        t->p[0] = 0;
}

/* Grown until the text fits: C99's vsnprintf says the length it needs,
 * the Windows C run-time's says -1. */
void jt_printf(JText *t, const char *format, ...)
{
    size_t size = 256;
    for (;;) {
        char *buffer = (char *)malloc(size);
        if (!buffer)
            abort();
        /* Started afresh on each try, because vsnprintf uses up the argument list. */
        va_list args;
        va_start(args, format);
        int n = vsnprintf(buffer, size, format, args);
        va_end(args);
        /* A result equal to size does not fit, since the terminator needs a byte too: 256
           characters need a buffer of 257. */
        if (n >= 0 && (size_t)n < size) {
            jt_addn(t, buffer, (size_t)n);
            free(buffer);
            return;
        }
        free(buffer);
        /* Also ends the loop when vsnprintf returns a negative result at each size. The text is
           then left as it was. */
        if (size >= ((size_t)1 << 24))
            return;  /* no message is that long */
        /* With a known length the second try fits: 300 characters give 301. With -1 the size goes
           256, 512, 1024 and so on. */
        size = n >= 0 ? (size_t)n + 1 : size * 2;
    }
}

void jl_add(JLines *l, const char *s)
{
    if (l->n == l->cap) {
        l->cap = l->cap ? l->cap * 2 : 16;
        l->items = (char **)realloc(l->items, l->cap * sizeof(char *));
        if (!l->items)
            abort();
    }
    /* The list owns its own copy, so the caller may reuse its buffer at once, as split_lines does. */
    size_t n = strlen(s);
    l->items[l->n] = (char *)malloc(n + 1);
    if (!l->items[l->n])
        abort();
    memcpy(l->items[l->n++], s, n + 1);
}

void jl_free(JLines *l)
{
    for (size_t i = 0; i < l->n; i++)
        free(l->items[i]);
    free(l->items);
    l->items = NULL;
    l->n = l->cap = 0;
}

static int starts(const char *text, const char *head) { return strncmp(text, head, strlen(head)) == 0; }

/* The lines of a text, without their ends (LF or CR LF). */
static void split_lines(const char *text, JLines *lines)
{
    JText line = {0};
    for (const char *p = text; *p; p++) {
        if (*p == '\n') {
            /* Drops a single CR, and only directly before the LF; a CR elsewhere stays part of the
               line. */
            if (line.n && line.p[line.n - 1] == '\r')
                line.p[--line.n] = 0;
            /* Empty lines are kept, so that an index in the expected log still matches the line's
               position: "a\n\nb" gives "a", "" and "b". */
            jl_add(lines, jt_c(&line));
            jt_clear(&line);
        } else {
            jt_addn(&line, p, 1);
        }
    }
    /* A last line without LF counts if it holds anything. A text ending in LF gains no extra empty
       line. */
    if (line.n)
        jl_add(lines, jt_c(&line));
    jt_free(&line);
}

/* True for a line with content. The comment character counts in the first column alone, and a line
   of blanks and tabs is no directive. */
static int is_directive(const char *line, char comment)
{
    return line[0] && line[0] != comment && strspn(line, " \t") != strlen(line);
}

/* ---------------------------------------------------------------- the folder */

struct Journey {
    /* expected and log are compared index by index. keys and paths are gathered while loading, for
       a caller that has to clean up afterwards. */
    JLines before, runs, after_files, expected, log, keys, paths;
    /* The two .reg texts keep their placeholders and are resolved at each use. tool is the full
       folder path, the value of ${TOOL}. */
    JText before_reg, after_reg, tool;
    int has_before_reg;
};

/* A file of the folder as text, without a byte order mark. */
static int read_text(const JourneyMachine *m, const char *file, JText *text)
{
    size_t size = 0;
    char *data = m->read(m->self, file, &size);
    /* Cleared before the result is looked at, so a file that cannot be read leaves an empty text
       and not the previous content. */
    jt_clear(text);
    if (!data)
        return 0;
    const char *start = data;
    if (size >= 3 && memcmp(data, "\xEF\xBB\xBF", 3) == 0)
        start += 3, size -= 3;
    /* The text ends at the first zero byte or at size, whichever comes first. start may lie past
       the byte order mark, so it is data that gets freed. */
    jt_addn(text, start, strnlen(start, size));
    free(data);
    return 1;
}

/* Appends the file's directives to out, without comments and blank lines. An unreadable file is
   reported and adds nothing; loading goes on, so one pass can report several problems. */
static void read_directives(const JourneyMachine *m, const char *file, JLines *out, JText *problems)
{
    JText text = {0};
    JLines lines = {0};
    if (!read_text(m, file, &text))
        jt_printf(problems, "cannot read %s\n", file);
    split_lines(jt_c(&text), &lines);
    for (size_t i = 0; i < lines.n; i++)
        if (is_directive(lines.items[i], '#'))
            jl_add(out, lines.items[i]);
    jl_free(&lines);
    jt_free(&text);
}

/* Looks up a name of n bytes that is not NUL-terminated, hence the length test before the
   comparison. NULL means an unknown name; a known name without a value gives "". */
static const char *placeholder(const Journey *j, const JourneyMachine *m, const char *name, size_t n)
{
    const struct {
        const char *name, *value;
    } names[] = {{"PROGRAM_FILES", m->program_files}, {"SYSTEM", m->system}, {"TEMP", m->temp}, {"TOOL", j->tool.p}};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++)
        if (strlen(names[i].name) == n && strncmp(names[i].name, name, n) == 0)
            return names[i].value ? names[i].value : "";
    return NULL;
}

/* ${NAME} replaced; in .reg text escaped for inside quotes. FALSE on an unknown name. */
static int resolve(const Journey *j, const JourneyMachine *m, const char *text, int reg, JText *out, JText *problems)
{
    jt_clear(out);
    for (const char *p = text; *p; p++) {
        const char *end;
        /* A "${" with no closing brace after it is copied as plain text. */
        if (p[0] == '$' && p[1] == '{' && (end = strchr(p, '}')) != NULL) {
            /* In "${TEMP}" the brace is at offset 6, so the name starts at 2 and has 6 - 2 = 4
               bytes. */
            const char *value = placeholder(j, m, p + 2, (size_t)(end - p - 2));
            if (!value) {
                jt_printf(problems, "unknown placeholder in: %s\n", text);
                return 0;
            }
            /* The value is copied without being searched for placeholders again. For .reg text
               C:\Temp becomes C:\\Temp, which quoted() turns back. */
            for (const char *v = value; *v; v++) {
                if (reg && (*v == '\\' || *v == '"'))
                    jt_addn(out, "\\", 1);
                jt_addn(out, v, 1);
            }
            /* Left on the closing brace; the loop's own step moves past it. */
            p = end;
        } else {
            jt_addn(out, p, 1);
        }
    }
    /* An empty result still needs a buffer, because callers read out->p directly. */
    jt_c(out);
    return 1;
}

static const char kRoot[] = "HKEY_LOCAL_MACHINE\\";

/* The key of a "[KEY]" or "[-KEY]" line; FALSE when it is not one of HKEY_LOCAL_MACHINE. */
static int key_line(const char *line, JText *key, int *gone)
{
    *gone = line[1] == '-';
    const char *start = line + (*gone ? 2 : 1);
    size_t length = strlen(start), root = strlen(kRoot);
    jt_clear(key);
    /* Room is needed for the root, at least one character of key name and the closing bracket. */
    if (length < root + 2 || start[length - 1] != ']')
        return 0;
    for (size_t i = 0; i < root; i++)
        if ((start[i] | 0x20) != (kRoot[i] | 0x20))
            return 0;
    /* Leaves off the root and the bracket, so "[HKEY_LOCAL_MACHINE\SOFTWARE\A]" gives
       "SOFTWARE\A", the form the machine's operations take. */
    jt_addn(key, start + root, length - root - 1);
    return 1;
}

/* The keys and paths the journey names, each once (case as Windows ignores it). */
static void add_once(JLines *l, const char *s)
{
    for (size_t i = 0; i < l->n; i++) {
        const char *a = l->items[i], *b = s;
        while (*a && (*a | 0x20) == (*b | 0x20))
            a++, b++;
        if (!*a && !*b)
            return;
    }
    jl_add(l, s);
}

/* Collects the keys of one .reg text, those marked for removal included. An absent text has n of 0
   and is passed over before its NULL p could be used. */
static void note_keys(Journey *j, const JourneyMachine *m, const JText *reg, JText *problems)
{
    JText resolved = {0}, key = {0};
    JLines lines = {0};
    if (reg->n && resolve(j, m, reg->p, 1, &resolved, problems)) {
        split_lines(jt_c(&resolved), &lines);
        int gone;
        for (size_t i = 0; i < lines.n; i++)
            if (lines.items[i][0] == '[' && key_line(lines.items[i], &key, &gone))
                add_once(&j->keys, key.p);
    }
    jl_free(&lines);
    jt_free(&resolved);
    jt_free(&key);
}

Journey *journey_load(const JourneyMachine *m, JText *problems)
{
    /* Zeroed memory is the valid empty state of each text and list in the struct. */
    Journey *j = (Journey *)calloc(1, sizeof *j);
    if (!j)
        abort();
    JText text = {0}, line = {0};
    read_directives(m, "before.txt", &j->before, problems);
    read_directives(m, "runs.txt", &j->runs, problems);
    read_directives(m, "after.txt", &j->after_files, problems);
    if (!read_text(m, "expected.log", &text))
        jt_printf(problems, "cannot read expected.log\n");
    split_lines(jt_c(&text), &j->expected);
    j->has_before_reg = read_text(m, "before.reg", &j->before_reg);
    if (!read_text(m, "after.reg", &j->after_reg))
        jt_printf(problems, "cannot read after.reg\n");

    /* The first tool line sets the folder; further ones are merely counted. With a tool_root of
       C:\T, "tool kit" gives C:\T\kit. */
    int tools = 0;
    for (size_t i = 0; i < j->before.n; i++)
        if (starts(j->before.items[i], "tool ") && !tools++)
            jt_printf(&j->tool, "%s\\%s", m->tool_root, j->before.items[i] + 5);
    jt_c(&j->tool);
    if (tools != 1)
        jt_printf(problems, tools ? "before.txt names more than one tool folder\n" : "before.txt names no tool folder\n");
    /* "pkgmend.exe" has 11 characters, so index 11 must be the end or a blank. journey_runs cuts
       the options off at that offset without testing again. */
    for (size_t i = 0; i < j->runs.n; i++)
        if (!starts(j->runs.items[i], "pkgmend.exe") || (j->runs.items[i][11] && j->runs.items[i][11] != ' '))
            jt_printf(problems, "runs.txt: a run starts with pkgmend.exe: %s\n", j->runs.items[i]);

    /* Has to follow the tool folder, which ${TOOL} resolves to. Unknown placeholders in the .reg
       texts are reported here, before the machine is changed. */
    note_keys(j, m, &j->before_reg, problems);
    note_keys(j, m, &j->after_reg, problems);
    if (j->tool.n)
        add_once(&j->paths, j->tool.p);
    for (size_t i = 0; i < j->before.n; i++)
        if (starts(j->before.items[i], "file ") && resolve(j, m, j->before.items[i] + 5, 0, &line, problems))
            add_once(&j->paths, line.p);
    /* "exists " and "absent " are both 7 characters, so the path starts at 7. Whether the word is
       one of these is tested in journey_compare. */
    for (size_t i = 0; i < j->after_files.n; i++)
        if (strlen(j->after_files.items[i]) > 7 && resolve(j, m, j->after_files.items[i] + 7, 0, &line, problems))
            add_once(&j->paths, line.p);
    jt_free(&text);
    jt_free(&line);
    /* Returned even when problems were found, so the caller looks at problems and still frees the
       journey. */
    return j;
}

/* This and the two lists below belong to the journey and last until journey_free. */
const char *journey_tool_folder(const Journey *j) { return j->tool.p; }
const JLines *journey_keys(const Journey *j) { return &j->keys; }
const JLines *journey_paths(const Journey *j) { return &j->paths; }

void journey_free(Journey *j)
{
    if (!j)
        return;
    JLines *lists[] = {&j->before, &j->runs, &j->after_files, &j->expected, &j->log, &j->keys, &j->paths};
    for (size_t i = 0; i < sizeof lists / sizeof lists[0]; i++)
        jl_free(lists[i]);
    jt_free(&j->before_reg);
    jt_free(&j->after_reg);
    jt_free(&j->tool);
    free(j);
}

/* ---------------------------------------------------------------- .reg text */

/* The text between the quotes at *p (== '"'), unescaped; *p moves past it. */
static void quoted(const char **p, JText *out)
{
    jt_clear(out);
    const char *q = *p + 1;
    for (; *q && *q != '"'; q++) {
        if (*q == '\\' && q[1])
            q++;
        jt_addn(out, q, 1);
    }
    jt_c(out);
    *p = *q ? q + 1 : q;
}

enum RegMode { REG_APPLY, REG_CHECK };

/* One pass over resolved .reg text: made so on the machine (before.reg)
 * or the machine checked against it (after.reg). */
static void reg_walk(const JourneyMachine *m, const char *text, enum RegMode mode, JText *problems)
{
    JLines lines = {0};
    split_lines(text, &lines);
    /* keyThere tells whether value lines count. It starts at 0, so values ahead of the first key
       are skipped. When checking, a missing key gives one problem and not one more for each of its
       values. */
    int keyThere = 0, gone = 0;
    JText key = {0}, name = {0}, shown = {0};
    JValue want = {0}, got = {0};
    for (size_t i = 0; i < lines.n; i++) {
        const char *line = lines.items[i];
        if (!is_directive(line, ';') || starts(line, "Windows Registry Editor"))
            continue;
        if (line[0] == '[') {
            /* Reset first, so that values under a refused key line are not applied to the key
               before it. */
            keyThere = 0;
            if (!key_line(line, &key, &gone)) {
                jt_printf(problems, "not a key of HKEY_LOCAL_MACHINE: %s\n", line);
                continue;
            }
            if (mode == REG_APPLY) {
                m->set_key(m->self, key.p, gone, problems);
                keyThere = !gone;
            } else {
                keyThere = m->key_exists(m->self, key.p);
                /* A problem when the key is there but should be gone, or the reverse. The
                   comparison needs key_exists to return exactly 0 or 1. */
                if (keyThere == gone)
                    jt_printf(problems, "key %s %s\n", key.p, gone ? "still there" : "missing");
            }
            continue;
        }
        if (!keyThere)
            continue;
        const char *p = line;
        if (*p == '@') {
            /* "@" is the key's default value, passed on under the empty name. */
            jt_clear(&name);
            jt_c(&name);
            p++;
        } else if (*p == '"') {
            quoted(&p, &name);
        } else {
            jt_printf(problems, "not a value line: %s\n", line);
            continue;
        }
        if (*p++ != '=') {
            jt_printf(problems, "not a value line: %s\n", line);
            continue;
        }
        int remove = 0;
        jt_clear(&want.text);
        if (strcmp(p, "-") == 0) {
            remove = 1;
        } else if (*p == '"') {
            /* Reads through a copy, because p must stay at the start of the data for the message
               about a difference. */
            const char *q = p;
            quoted(&q, &want.text);
            want.type = JOURNEY_SZ;
        } else if (starts(p, "dword:")) {
            /* Hexadecimal, so "dword:0000000a" is 10. The mask holds the number to 32 bits where
               unsigned long is wider. */
            want.number = strtoul(p + 6, NULL, 16) & 0xFFFFFFFFul;
            want.type = JOURNEY_DWORD;
        } else {
            jt_printf(problems, "only text and dword values here: %s\n", line);
            continue;
        }
        if (mode == REG_APPLY) {
            m->set_value(m->self, key.p, name.p, remove ? NULL : &want, problems);
            continue;
        }
        /* Emptied before each query, so nothing from the previous value can enter the comparison. */
        jt_clear(&got.text);
        got.type = got.number = got.size = 0;
        int there = m->query(m->self, key.p, name.p, &got);
        if (remove) {
            if (there)
                jt_printf(problems, "%s value \"%s\" still there\n", key.p, name.p);
            continue;
        }
        /* The types must agree first. A number must also occupy 4 bytes; text is compared byte for
           byte, so case matters here, unlike in key names. */
        int same = there && got.type == want.type &&
                   (want.type == JOURNEY_DWORD ? got.size == 4 && got.number == want.number
                                               : strcmp(jt_c(&got.text), jt_c(&want.text)) == 0);
        if (!same) {
            jt_clear(&shown);
            if (!there)
                jt_add(&shown, "none");
            else if (got.type == JOURNEY_SZ)
                jt_printf(&shown, "\"%s\"", jt_c(&got.text));
            else if (got.type == JOURNEY_DWORD && got.size == 4)
                jt_printf(&shown, "dword:%08lx", got.number);
            else
                jt_printf(&shown, "type %lu, %lu bytes", got.type, got.size);
            jt_printf(problems, "%s value \"%s\": expected %s, got %s\n", key.p, name.p, p, shown.p);
        }
    }
    jt_free(&key);
    jt_free(&name);
    jt_free(&shown);
    jt_free(&want.text);
    jt_free(&got.text);
    jl_free(&lines);
}

/* ---------------------------------------------------------------- set up, run, compare */

void journey_set_up(Journey *j, const JourneyMachine *m, JText *problems)
{
    JText line = {0};
    /* Directives run in the order of the file, and before.reg comes after them, so its values go
       on top of what an install left. */
    for (size_t i = 0; i < j->before.n; i++) {
        if (!resolve(j, m, j->before.items[i], 0, &line, problems))
            continue;
        /* "install a.msi X=1 Y=2" is cut into "install", "a.msi" and "X=1 Y=2". A file's path is
           all that follows the first blank, so it may hold blanks itself. */
        char *rest = strchr(line.p, ' ');
        if (!rest) {
            jt_printf(problems, "before.txt: %s needs an argument\n", line.p);
            continue;
        }
        *rest++ = 0;
        if (strcmp(line.p, "install") == 0) {
            char *properties = strchr(rest, ' ');
            if (properties)
                *properties++ = 0;
            m->install(m->self, rest, properties ? properties : "", problems);
        } else if (strcmp(line.p, "file") == 0) {
            m->make_file(m->self, rest, problems);
        } else if (strcmp(line.p, "tool") == 0) {
            /* Takes the full path built by journey_load; rest is just the folder's name. */
            m->place_tool(m->self, j->tool.p, problems);
        } else if (strcmp(line.p, "setup") == 0) {
            m->place_setup(m->self, j->tool.p, rest, problems);
        } else {
            jt_printf(problems, "before.txt: unknown directive %s\n", line.p);
        }
    }
    if (j->has_before_reg && resolve(j, m, jt_c(&j->before_reg), 1, &line, problems))
        reg_walk(m, line.p, REG_APPLY, problems);
    jt_free(&line);
}

/* The log's lines, kept as the bytes they are; appended to the journey's. */
static void keep_log(Journey *j, const JourneyMachine *m)
{
    size_t size = 0;
    char *data = m->read_log(m->self, &size);
    if (!data)
        return;
    JText line = {0};
    size_t start = 0;
    /* Written as i + 1 < size so that an empty log does not wrap around and the byte after a CR is
       inside the data. */
    for (size_t i = 0; i + 1 < size; i++)
        if (data[i] == '\r' && data[i + 1] == '\n') {
            jt_clear(&line);
            jt_addn(&line, data + start, i - start);
            jl_add(&j->log, jt_c(&line));
            /* Steps onto the LF and starts the next line after it. In "ab\r\nc" the match is at 2,
               i becomes 3 and start 4. */
            start = ++i + 1;
        }
    /* Bytes left after the last CR LF are replaced by this note, which then shows up as a
       difference in compare_log. */
    if (start < size)
        jl_add(&j->log, "(a last line without CR LF)");
    jt_free(&line);
    free(data);
}

void journey_runs(Journey *j, const JourneyMachine *m, JText *problems)
{
    /* Only problems added from here on stop the runs; those already in the text do not. */
    size_t before = problems->n;
    for (size_t i = 0; i < j->runs.n && problems->n == before; i++) {
        const char *options = j->runs.items[i] + strlen("pkgmend.exe");
        /* Without this, a run that writes no log could have the previous run's lines counted
           again. */
        m->remove_log(m->self);
        unsigned long code = 0;
        /* Skips the blank after the program name; a bare "pkgmend.exe" passes "". */
        if (m->run(m->self, j->tool.p, *options ? options + 1 : options, &code, problems) && code != 0)
            jt_printf(problems, "%s ended with %lu\n", j->runs.items[i], code);
        /* Kept after a failed run too, so that the comparison can still show what was logged. */
        keep_log(j, m);
    }
}

/* A log line's bytes for a message: each byte the character of its value. */
static void shown_bytes(const char *bytes, JText *out)
{
    jt_clear(out);
    for (const unsigned char *b = (const unsigned char *)bytes; *b; b++) {
        /* The two-byte UTF-8 form of the byte's value: 0xE9 becomes C3 A9. Messages thus stay
           valid UTF-8 whatever code page the log is in. */
        char two[2] = {(char)(0xC0 | (*b >> 6)), (char)(0x80 | (*b & 0x3F))};
        if (*b < 0x80)
            jt_addn(out, (const char *)b, 1);
        else
            jt_addn(out, two, 2);
    }
    jt_c(out);
}

static void compare_log(Journey *j, const JourneyMachine *m, JText *problems)
{
    JText resolved = {0}, want = {0}, got = {0};
    int shown = 0;
    /* Lines are compared as far as both sides go; a surplus on either side is reported once, by
       the counts below. */
    size_t common = j->expected.n < j->log.n ? j->expected.n : j->log.n;
    for (size_t i = 0; i < common; i++) {
        if (!resolve(j, m, j->expected.items[i], 0, &resolved, problems))
            continue;
        jt_clear(&want);
        /* The log holds bytes of the system's code page, so the expected UTF-8 line is converted
           before comparing. The message shows the unconverted line. */
        m->in_code_page(m->self, resolved.p, &want);
        /* At most five differing lines are shown, and lines that match do not use up that number. */
        if (strcmp(jt_c(&want), j->log.items[i]) != 0 && shown++ < 5) {
            shown_bytes(j->log.items[i], &got);
            jt_printf(problems, "log line %lu: expected \"%s\", got \"%s\"\n", (unsigned long)i + 1, resolved.p, got.p);
        }
    }
    if (j->expected.n != j->log.n)
        jt_printf(problems, "%lu log lines expected, %lu written\n", (unsigned long)j->expected.n,
                  (unsigned long)j->log.n);
    jt_free(&resolved);
    jt_free(&want);
    jt_free(&got);
}

void journey_compare(Journey *j, const JourneyMachine *m, JText *problems)
{
    JText line = {0};
    compare_log(j, m, problems);
    if (resolve(j, m, jt_c(&j->after_reg), 1, &line, problems))
        reg_walk(m, line.p, REG_CHECK, problems);
    for (size_t i = 0; i < j->after_files.n; i++) {
        if (!resolve(j, m, j->after_files.items[i], 0, &line, problems))
            continue;
        int wanted = starts(line.p, "exists ");
        if (!wanted && !starts(line.p, "absent ")) {
            jt_printf(problems, "after.txt: unknown directive %s\n", line.p);
            continue;
        }
        /* wanted is 1 or 0, so path_exists must return exactly 1 or 0 as well. */
        if (m->path_exists(m->self, line.p + 7) != wanted)
            jt_printf(problems, "%s %s\n", line.p + 7, wanted ? "missing" : "still there");
    }
    jt_free(&line);
}
