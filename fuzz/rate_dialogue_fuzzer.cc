// Any bytes typed at the rate question: the dialogue ends, with a usable rate
// or at the end of the input, and the number reader never takes more than it
// was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "correction.h"
#include "rate_entry.h"
#include "real_number.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  long double value = 0.0L;
  Seconds seconds = 0;
  if (scanReal(input, value) > size || scanInteger(input, seconds) > size) std::abort();

  std::istringstream in(input);
  std::ostringstream out;
  RateEntry entry(in, out);
  long double rate = 0.0L;
  if (entry.ask(rate) && !isUsableRate(rate)) std::abort();
  return 0;
}
