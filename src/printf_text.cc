/*
 * Formats printf arguments through a fixed stack buffer.
 */
#include "printf_text.h"

#include <cstdarg>
#include <cstdio>

std::string format(const char* pattern, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, pattern);
  // Longer text is cut, still terminated.
  std::vsnprintf(text, sizeof text, pattern, arguments);
  va_end(arguments);
  return text;
}
