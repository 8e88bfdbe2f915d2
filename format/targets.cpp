/*
 * Finds and lists the -f keywords by scanning target_keywords in row order, so a new row there
 * needs no change here.
 */
#include "output_layout.h"

#include <strings.h>

const target_keyword* find_target(const char* keyword)
{
    for (const target_keyword& k : target_keywords)
        if (strcasecmp(keyword, k.name) == 0)
            return &k;
    return nullptr;
}

std::string target_names()
{
    std::string names;
    for (const target_keyword& k : target_keywords) {
        names += names.empty() ? "" : ", ";
        names += k.name;
    }
    return names;
}
