/*
 * Tells whether an include name is one of the C or C++ standard headers by an exact,
 * case-sensitive lookup in a fixed sorted table. The table sits in an unnamed namespace, so
 * isStandardHeaderName is the only way to reach it. Names with a directory part, such as
 * "sys/types.h", are not in the table and so are never counted as standard.
 */
#include "standard_header_names.h"

#include <algorithm>
#include <array>

namespace quorvane::rtc {
namespace {

/// Sorted byte-wise, for the binary search.
constexpr std::array<std::string_view, 146> standardHeaderNames = {
    "algorithm", "any", "array", "assert.h", "atomic", "barrier", "bit", "bitset", "cassert", "ccomplex", "cctype",
    "cerrno", "cfenv", "cfloat", "charconv", "chrono", "cinttypes", "ciso646", "climits", "clocale", "cmath",
    "codecvt", "compare", "complex", "complex.h", "concepts", "condition_variable", "coroutine", "csetjmp",
    "csignal", "cstdalign", "cstdarg", "cstdatomic", "cstdbool", "cstddef", "cstdint", "cstdio", "cstdlib",
    "cstring", "ctgmath", "ctime", "ctype.h", "cuchar", "cwchar", "cwctype", "debugging", "deque", "errno.h",
    "exception", "execution", "expected", "fenv.h", "filesystem", "flat_map", "flat_set", "float.h", "format",
    "forward_list", "fstream", "functional", "future", "generator", "hazard_pointer", "initializer_list",
    "inplace_vector", "inttypes.h", "iomanip", "ios", "iosfwd", "iostream", "iso646.h", "istream", "iterator",
    "latch", "limits", "limits.h", "linalg", "list", "locale", "locale.h", "map", "math.h", "mdspan", "memory",
    "memory_resource", "mutex", "new", "numbers", "numeric", "optional", "ostream", "print", "queue", "random",
    "ranges", "ratio", "rcu", "regex", "scoped_allocator", "semaphore", "set", "setjmp.h", "shared_mutex",
    "signal.h", "source_location", "span", "spanstream", "sstream", "stack", "stacktrace", "stdalign.h", "stdarg.h",
    "stdatomic.h", "stdbool.h", "stddef.h", "stdexcept", "stdfloat", "stdint.h", "stdio.h", "stdlib.h",
    "stdnoreturn.h", "string", "string.h", "string_view", "strstream", "syncstream", "system_error", "text_encoding",
    "tgmath.h", "thread", "threads.h", "time.h", "tuple", "type_traits", "typeindex", "typeinfo", "uchar.h",
    "unordered_map", "unordered_set", "utility", "valarray", "variant", "vector", "version", "wchar.h", "wctype.h"};

// Checked at compile time because binary_search gives wrong answers on an unsorted range, so a
// name added out of order stops the build. The order is std::string_view's, byte by byte with a
// prefix first, e.g. "complex" before "complex.h".
static_assert(std::is_sorted(standardHeaderNames.begin(), standardHeaderNames.end()));

} // namespace

// About eight comparisons for the 146 names. Only a whole-name match counts, so "vector.h" or
// "Vector" returns false.
bool isStandardHeaderName(std::string_view includeName) {
  return std::binary_search(standardHeaderNames.begin(), standardHeaderNames.end(), includeName);
}

} // namespace quorvane::rtc
