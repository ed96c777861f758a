/* The journey folders (journeys/README.md), read once for every machine
 * that plays them: the kit on Windows and the host test on the simulated
 * machine. Plain C without Windows calls; the machine's own operations come
 * from its adapter as a JourneyMachine. All text is UTF-8; the log is the
 * bytes pkgmend wrote.
 *
 *   Journey *j = journey_load(&machine, &problems);
 *   journey_set_up(j, &machine, &problems);        // before.txt, before.reg
 *   journey_runs(j, &machine, &problems);          // runs.txt, the logs kept
 *   journey_compare(j, &machine, &problems);       // expected.log, after.reg, after.txt
 *   journey_free(j);
 *
 * Problems are lines ending with "\n"; none means the journey ran as its
 * folder says. */
#ifndef PKGMEND_JOURNEY_READER_H
#define PKGMEND_JOURNEY_READER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    char *p;  /* NUL-terminated once anything was added */
    size_t n, cap;
} JText;

void jt_addn(JText *t, const char *s, size_t n);
void jt_add(JText *t, const char *s);
void jt_printf(JText *t, const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;
const char *jt_c(JText *t);
void jt_free(JText *t);

typedef struct {
    char **items;
    size_t n, cap;
} JLines;

void jl_add(JLines *l, const char *s);
void jl_free(JLines *l);

/* A registry value as .reg text states it, or as the machine holds it.
 * type: 1 text (REG_SZ), 4 number (REG_DWORD), else what the machine has;
 * size: the data's bytes as the machine holds them. */
enum { JOURNEY_SZ = 1, JOURNEY_DWORD = 4 };
typedef struct {
    unsigned long type, number, size;
    JText text;
} JValue;

/* What a machine does for a journey. Each operation reports its own
 * failure in `problems`; keys are "SOFTWARE\..." under HKEY_LOCAL_MACHINE,
 * in the 32-bit view. */
typedef struct {
    void *self;
    /* The placeholders' values; ${TOOL} is tool_root\NAME. */
    const char *program_files, *system, *temp, *tool_root;
    /* A file of the folder ("before.txt"), NUL-terminated, to be freed;
     * NULL when it is not there. */
    char *(*read)(void *self, const char *file, size_t *size);

    void (*install)(void *self, const char *package, const char *properties, JText *problems);
    void (*make_file)(void *self, const char *path, JText *problems);
    void (*place_tool)(void *self, const char *folder, JText *problems);
    void (*place_setup)(void *self, const char *folder, const char *name, JText *problems);
    void (*set_key)(void *self, const char *key, int remove, JText *problems);
    /* value NULL: the value goes. */
    void (*set_value)(void *self, const char *key, const char *name, const JValue *value, JText *problems);

    void (*remove_log)(void *self);
    /* FALSE when it could not start; *code is its exit code. */
    int (*run)(void *self, const char *folder, const char *options, unsigned long *code, JText *problems);
    /* The log's bytes, to be freed; NULL when there is none. */
    char *(*read_log)(void *self, size_t *size);

    /* Text in the system's code page, as pkgmend writes names. */
    void (*in_code_page)(void *self, const char *text, JText *out);
    int (*key_exists)(void *self, const char *key);
    /* FALSE when the value is not there. */
    int (*query)(void *self, const char *key, const char *name, JValue *got);
    int (*path_exists)(void *self, const char *path);
} JourneyMachine;

typedef struct Journey Journey;

/* The folder read; problems when it does not hold a journey. */
Journey *journey_load(const JourneyMachine *m, JText *problems);
/* ${TOOL}; "" when before.txt names none. */
const char *journey_tool_folder(const Journey *j);
/* Every key before.reg and after.reg name, and every path before.txt
 * makes or after.txt looks at, placeholders resolved: what a machine that
 * outlives the journey takes off again. */
const JLines *journey_keys(const Journey *j);
const JLines *journey_paths(const Journey *j);

void journey_set_up(Journey *j, const JourneyMachine *m, JText *problems);
/* Each run from the tool folder, the log removed first; stops at the first problem. */
void journey_runs(Journey *j, const JourneyMachine *m, JText *problems);
/* The logs of the runs and the machine against the folder. */
void journey_compare(Journey *j, const JourneyMachine *m, JText *problems);
void journey_free(Journey *j);

#ifdef __cplusplus
}
#endif

#endif
