// The architecture this copy of the device library is built for.
namespace quorvane::devlib {
[[maybe_unused]] constexpr char const architectureName[] = QUORVANE_DEVLIB_ARCH;
}
