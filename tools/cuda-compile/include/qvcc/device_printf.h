// Device printf: each call writes one message into the device printf ring
// of the launching context, whose header address the runtime passes in the
// kernel's hidden arguments, and marks the context's output as pending; the
// runtime formats the message on the host when it next checks the
// context's trap flags. Kernels and their twins write the same records.
//
// Message payload: u32 total length (counted from its own first byte), the
// format string with its NUL, then per argument a u32 size and the value:
// integers as 4 or 8 bytes, floating values as doubles (as C's variadic
// promotion has them), strings for %s inline (a kind byte 2 and the text
// with its NUL), other pointers as 8 bytes. The payload goes in 128-byte
// parts into consecutive ring records of 136 bytes, each led by the
// message's key: its first record's position in the ring's sequence, plus 1.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

namespace qvcc {

#ifdef QVCC_DEVICE
__device__ inline const unsigned char* hiddenArguments() {
  return (const unsigned char*)__builtin_amdgcn_implicitarg_ptr();
}
#else
extern "C" __device__ const unsigned char* qvccTwinHiddenArguments();
__device__ inline const unsigned char* hiddenArguments() { return qvccTwinHiddenArguments(); }
#endif

/// Bits of the context's trap flags word.
inline constexpr uint32_t trapFlagPrintf = 1, trapFlagAssertion = 2, trapFlagTrap = 4;
/// Offset of the printf header's address in the hidden arguments.
inline constexpr unsigned hiddenPrintfHeader = 40;
inline constexpr unsigned printfRecordSize = 136, printfPartSize = 128;

/// The launching context's printf header: {u64 buffer, u64 count, u32 log2
/// capacity}; the context block, which begins 8 bytes before it, starts with
/// the address of the trap flags word.
__device__ inline unsigned char* printfHeader() {
  uint64_t address;
  __builtin_memcpy(&address, hiddenArguments() + hiddenPrintfHeader, sizeof address);
  return reinterpret_cast<unsigned char*>(address);
}

__device__ inline void raiseTrapFlags(uint32_t flags) {
  unsigned char* header = printfHeader();
  if (header == nullptr) return;
  uint32_t* word = *reinterpret_cast<uint32_t* const*>(header - 8);
  if (word != nullptr) __atomic_fetch_or(word, flags, __ATOMIC_RELEASE);
}

__device__ inline size_t textLength(const char* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

/// The character that ends the next conversion taking an argument, as the
/// runtime's formatter reads conversions; 0 when none is left.
__device__ inline char nextConversion(const char*& cursor) {
  for (; *cursor != 0; ++cursor) {
    if (*cursor != '%') continue;
    for (++cursor; *cursor != 0; ++cursor) {
      const char c = *cursor;
      if (c == '%') break;
      if (c == 'A' || c == 'E' || c == 'F' || c == 'G' || c == 'a' || c == 'e' || c == 'f' || c == 'g' || c == 'X' ||
          c == 'c' || c == 'o' || c == 'p' || c == 'u' || c == 'x' || c == 'd' || c == 'i' || c == 's') {
        ++cursor;
        return c;
      }
    }
    if (*cursor == 0) return 0;
  }
  return 0;
}

/// One argument as its entry holds it.
struct PrintfValue {
  const void* bytes;
  uint32_t size;
  bool inlineText;
  uint64_t storage;
};

// The type traits in their C++11 forms: programs compiled at run time may
// ask for C++11 or C++14 (if constexpr is an extension clang takes there).
template <typename T> __device__ inline PrintfValue printfValue(const T& value, char conversion) {
  PrintfValue entry{nullptr, 0, false, 0};
  if constexpr (std::is_floating_point<T>::value) {
    const double widened = value;
    __builtin_memcpy(&entry.storage, &widened, 8);
    entry.size = 8;
  } else if constexpr (std::is_integral<T>::value || std::is_enum<T>::value) {
    if constexpr (sizeof(T) <= 4) {
      using Word = typename std::conditional<std::is_signed<T>::value, int32_t, uint32_t>::type;
      const uint32_t word = static_cast<uint32_t>(static_cast<Word>(value));
      entry.storage = word;
      entry.size = 4;
    } else {
      entry.storage = static_cast<uint64_t>(value);
      entry.size = 8;
    }
  } else if constexpr (std::is_pointer<T>::value || std::is_same<T, decltype(nullptr)>::value) {
    using Pointee = typename std::remove_cv<typename std::remove_pointer<T>::type>::type;
    if constexpr (std::is_same<Pointee, char>::value) {
      if (conversion == 's') {
        const char* text = value != nullptr ? value : "(null)";
        entry.bytes = text;
        entry.size = static_cast<uint32_t>(textLength(text) + 2);
        entry.inlineText = true;
        return entry;
      }
    }
    entry.storage = reinterpret_cast<uint64_t>(value);
    entry.size = 8;
  } else {
    static_assert(std::is_arithmetic<T>::value, "device printf takes numbers, strings and pointers");
  }
  entry.bytes = &entry.storage;
  return entry;
}

/// Writes payload bytes at their offset, wherever the message's records lie.
class PrintfWriter {
 public:
  __device__ PrintfWriter(unsigned char* buffer, uint64_t first, uint64_t capacity)
      : buffer_(buffer), first_(first), capacity_(capacity) {}
  __device__ void put(uint32_t offset, const void* bytes, uint32_t size) {
    const unsigned char* from = static_cast<const unsigned char*>(bytes);
    for (uint32_t i = 0; i < size; ++i, ++offset) byteAt(offset) = from[i];
  }
  __device__ void putByte(uint32_t offset, unsigned char value) { byteAt(offset) = value; }

 private:
  __device__ unsigned char& byteAt(uint32_t offset) {
    const uint64_t slot = (first_ + offset / printfPartSize) & (capacity_ - 1);
    return buffer_[slot * printfRecordSize + 8 + offset % printfPartSize];
  }
  unsigned char* buffer_;
  uint64_t first_;
  uint64_t capacity_;
};

template <typename... Arguments> __device__ int devicePrintf(const char* format, const Arguments&... arguments) {
  unsigned char* header = printfHeader();
  if (header == nullptr || format == nullptr) return -1;
  unsigned char* buffer;
  __builtin_memcpy(&buffer, header, sizeof buffer);
  uint32_t log2;
  __builtin_memcpy(&log2, header + 16, sizeof log2);
  if (buffer == nullptr) return -1;
  const char* cursor = format;
  PrintfValue values[sizeof...(Arguments) + 1] = {printfValue(arguments, nextConversion(cursor))...,
                                                 PrintfValue{nullptr, 0, false, 0}};
  for (PrintfValue& value : values)
    if (!value.inlineText) value.bytes = &value.storage;  // the array's own copy
  const uint32_t formatSize = static_cast<uint32_t>(textLength(format) + 1);
  uint32_t total = 4 + formatSize;
  for (size_t i = 0; i < sizeof...(Arguments); ++i) total += 4 + values[i].size;
  const uint64_t records = (total + printfPartSize - 1) / printfPartSize;
  const uint64_t capacity = uint64_t{1} << (log2 & 0xFF);
  const uint64_t first =
      __atomic_fetch_add(reinterpret_cast<uint64_t*>(header + 8), records, __ATOMIC_RELAXED);
  PrintfWriter writer(buffer, first, capacity);
  for (uint64_t r = 0; r < records; ++r) {
    const uint64_t key = first + 1;
    __builtin_memcpy(buffer + ((first + r) & (capacity - 1)) * printfRecordSize, &key, sizeof key);
  }
  writer.put(0, &total, 4);
  writer.put(4, format, formatSize);
  uint32_t offset = 4 + formatSize;
  for (size_t i = 0; i < sizeof...(Arguments); ++i) {
    writer.put(offset, &values[i].size, 4);
    offset += 4;
    if (values[i].inlineText) {
      writer.putByte(offset, 2);
      writer.put(offset + 1, values[i].bytes, values[i].size - 1);
    } else {
      writer.put(offset, values[i].bytes, values[i].size);
    }
    offset += values[i].size;
  }
  raiseTrapFlags(trapFlagPrintf);
  return static_cast<int>(sizeof...(Arguments));
}

}  // namespace qvcc

/// Device code's printf: a better match than the C library's variadic one
/// for any argument list, and callable only from device code.
template <typename... Arguments> __device__ int printf(const char* format, Arguments... arguments) {
  return ::qvcc::devicePrintf(format, arguments...);
}
