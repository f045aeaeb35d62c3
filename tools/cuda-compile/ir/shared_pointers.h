// Which pointers of a twin module may address a group's shared memory.
#pragma once

#include <llvm/ADT/SmallPtrSet.h>

namespace llvm {
class Argument;
class Function;
class Instruction;
class Module;
class Value;
}  // namespace llvm

namespace qvcc {

/// The pointers that may address shared memory: those derived from a
/// shared variable, a device function's pointer parameter that some call
/// hands such a pointer, what a device function that returns such a
/// pointer returns, and (once a shared address was stored, turned into an
/// integer or handed to code that is not followed) pointers of unknown
/// origin: loaded from memory, returned by code not followed, parameters
/// of functions called through pointers. The others cannot: private
/// memory (allocas), device variables, and the kernels' arguments, which
/// the host wrote before any shared memory existed.
class SharedPointers {
 public:
  explicit SharedPointers(const llvm::Module& module);

  bool mayAddressShared(const llvm::Value* pointer) const;

 private:
  bool mayBeShared(const llvm::Value* object) const;
  /// Follows one instruction's hand-offs of possibly shared pointers;
  /// whether it learnt something new.
  bool follow(const llvm::Instruction& instruction);

  llvm::SmallPtrSet<const llvm::Argument*, 16> sharedParameters_;
  /// Device functions that may return a shared address.
  llvm::SmallPtrSet<const llvm::Function*, 8> sharedResults_;
  /// A shared address went where it cannot be followed.
  bool escaped_ = false;
};

}  // namespace qvcc
