// The channel-descriptor constructors: plain values, no checks and no call
// frame. Plain char is signed, as on the platforms the API serves.
#include <cuda_runtime_api.h>
#include <channel_descriptor.h>
#include <quorvane/export.h>

namespace {

// Fills the first `count` channels with `bits` and zeroes the rest: channels(2, 16, floatKind)
// gives {16, 16, 0, 0} with the float kind; any count above 4 acts as 4.
constexpr cudaChannelFormatDesc channels(int count, int bits, cudaChannelFormatKind kind) {
  return {bits, count >= 2 ? bits : 0, count >= 3 ? bits : 0, count >= 4 ? bits : 0, kind};
}

// Short names for the three runtime kinds that the specialisations below use.
constexpr cudaChannelFormatKind signedKind = cudaChannelFormatKindSigned;
constexpr cudaChannelFormatKind unsignedKind = cudaChannelFormatKindUnsigned;
constexpr cudaChannelFormatKind floatKind = cudaChannelFormatKindFloat;

} // namespace

// The generic form copies its arguments into the descriptor as given, checking neither the sizes
// nor the kind.
extern "C" QUORVANE_EXPORT cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w,
                                                                       cudaChannelFormatKind f) {
  return {x, y, z, w, f};
}

// Each use defines an explicit specialisation of the runtime's template for one type, built by
// channels from its component count, bit width and kind.
#define QUORVANE_CHANNEL_DESC(type, count, bits, kind) \
  template <> QUORVANE_EXPORT cudaChannelFormatDesc cudaCreateChannelDesc<type>(void) { \
    return channels(count, bits, kind); \
  }

// Scalars and one-component vectors share a descriptor: char, signed char and char1 all give one
// signed 8-bit channel.
QUORVANE_CHANNEL_DESC(char, 1, 8, signedKind)
QUORVANE_CHANNEL_DESC(signed char, 1, 8, signedKind)
QUORVANE_CHANNEL_DESC(char1, 1, 8, signedKind)
QUORVANE_CHANNEL_DESC(unsigned char, 1, 8, unsignedKind)
QUORVANE_CHANNEL_DESC(uchar1, 1, 8, unsignedKind)
QUORVANE_CHANNEL_DESC(char2, 2, 8, signedKind)
QUORVANE_CHANNEL_DESC(uchar2, 2, 8, unsignedKind)
QUORVANE_CHANNEL_DESC(char4, 4, 8, signedKind)
QUORVANE_CHANNEL_DESC(uchar4, 4, 8, unsignedKind)
QUORVANE_CHANNEL_DESC(short, 1, 16, signedKind)
QUORVANE_CHANNEL_DESC(short1, 1, 16, signedKind)
QUORVANE_CHANNEL_DESC(unsigned short, 1, 16, unsignedKind)
QUORVANE_CHANNEL_DESC(ushort1, 1, 16, unsignedKind)
QUORVANE_CHANNEL_DESC(short2, 2, 16, signedKind)
QUORVANE_CHANNEL_DESC(ushort2, 2, 16, unsignedKind)
QUORVANE_CHANNEL_DESC(short4, 4, 16, signedKind)
QUORVANE_CHANNEL_DESC(ushort4, 4, 16, unsignedKind)
QUORVANE_CHANNEL_DESC(int, 1, 32, signedKind)
QUORVANE_CHANNEL_DESC(int1, 1, 32, signedKind)
QUORVANE_CHANNEL_DESC(unsigned int, 1, 32, unsignedKind)
QUORVANE_CHANNEL_DESC(uint1, 1, 32, unsignedKind)
QUORVANE_CHANNEL_DESC(int2, 2, 32, signedKind)
QUORVANE_CHANNEL_DESC(uint2, 2, 32, unsignedKind)
QUORVANE_CHANNEL_DESC(int4, 4, 32, signedKind)
QUORVANE_CHANNEL_DESC(uint4, 4, 32, unsignedKind)
QUORVANE_CHANNEL_DESC(float, 1, 32, floatKind)
QUORVANE_CHANNEL_DESC(float1, 1, 32, floatKind)
QUORVANE_CHANNEL_DESC(float2, 2, 32, floatKind)
QUORVANE_CHANNEL_DESC(float4, 4, 32, floatKind)

#undef QUORVANE_CHANNEL_DESC

QUORVANE_EXPORT cudaChannelFormatDesc cudaCreateChannelDescHalf(void) { return channels(1, 16, floatKind); }
// Half1 gives the same single 16-bit float channel as Half.
QUORVANE_EXPORT cudaChannelFormatDesc cudaCreateChannelDescHalf1(void) { return channels(1, 16, floatKind); }
// Two 16-bit float channels, with the last two fields zero.
QUORVANE_EXPORT cudaChannelFormatDesc cudaCreateChannelDescHalf2(void) { return channels(2, 16, floatKind); }
// All four channels carry 16 bits of float.
QUORVANE_EXPORT cudaChannelFormatDesc cudaCreateChannelDescHalf4(void) { return channels(4, 16, floatKind); }
