// A strict check of JSON text, in front of json-parser.
//
// json-parser is lenient: it reads a lone minus as 0, skips a trailing comma,
// turns unknown escapes into their letter and keeps raw control characters in
// strings. JSON.parse asks this check first, so text that is not JSON answers
// null instead of a plausible wrong value. The check walks the text once
// without recursion (nesting costs one byte per level) and builds nothing.
//
// What passes: one value between optional white space (space, tab, line feed,
// carriage return), after at most one leading UTF-8 byte order mark, by the
// JSON grammar: numbers as -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? of any
// size; strings of well-formed UTF-8 without raw characters below 0x20, whose
// escapes are \" \\ \/ \b \f \n \r \t and \uXXXX; the literals true, false and
// null. A \u escape must name Unicode text: a high surrogate only directly
// followed by an escaped low surrogate, and no low surrogate on its own.
#pragma once

#include <cstddef>

bool brindle_json_validate(const char *text, size_t length);
