#ifndef SKEWFIX_PRINTF_TEXT_H_
#define SKEWFIX_PRINTF_TEXT_H_

#include <string>

// printf's formatting into a string, for lines of up to 511 characters.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

#endif  // SKEWFIX_PRINTF_TEXT_H_
