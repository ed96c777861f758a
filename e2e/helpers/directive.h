// The mode files of the stand-ins: one directive a line, "NAME VALUE".
#pragma once

#include <string.h>

// Cuts the line (its leading blanks already skipped) after NAME and returns
// VALUE without the blanks around it.
static char *split_directive(char *line)
{
    char *value = line;
    while (*value && *value != ' ' && *value != '\t')
        value++;
    if (*value)
        *value++ = 0;
    while (*value == ' ' || *value == '\t')
        value++;
    char *end = value + strlen(value);
    while (end > value && (end[-1] == ' ' || end[-1] == '\t'))
        *--end = 0;
    return value;
}
