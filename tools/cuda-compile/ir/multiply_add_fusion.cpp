/*
 * Rewrites floating-point multiply-adds into llvm.fma calls, function by function. Existing
 * llvm.fmuladd calls are retargeted to fma with the same operands. Each fadd or fsub is handed to
 * fused, which asks contractableProduct for a product operand and builds the fma just before the
 * sum. The sums are erased only after the whole function has been walked, and the products stay in
 * place.
 */
#include "multiply_add_fusion.h"

#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/Module.h>

namespace qvcc {
namespace {

/// A product in the same block that may be contracted into `sum`.
llvm::BinaryOperator* contractableProduct(llvm::Value* operand, const llvm::Instruction& sum) {
  auto* product = llvm::dyn_cast<llvm::BinaryOperator>(operand);
  // The product and the sum must each carry the contract flag and share a block, so the fma sits
  // where both values are available.
  if (product == nullptr || product->getOpcode() != llvm::Instruction::FMul || !product->hasAllowContract() ||
      product->getParent() != sum.getParent())
    return nullptr;
  return product;
}

/// The fused form of `sum` (an fadd or fsub that may be contracted), or
/// null when neither operand is such a product.
llvm::Value* fused(llvm::BinaryOperator& sum) {
  if (!sum.hasAllowContract()) return nullptr;
  const bool difference = sum.getOpcode() == llvm::Instruction::FSub;
  if (!difference && sum.getOpcode() != llvm::Instruction::FAdd) return nullptr;
  llvm::BinaryOperator* left = contractableProduct(sum.getOperand(0), sum);
  llvm::BinaryOperator* right = contractableProduct(sum.getOperand(1), sum);
  // When both operands qualify, the one with fewer uses is taken, with ties going to the left. For
  // example, left with 2 uses and right with 1 takes right, while 1 and 1 takes left.
  if (left != nullptr && right != nullptr && right->getNumUses() < left->getNumUses()) left = nullptr;
  if (left == nullptr && right == nullptr) return nullptr;
  llvm::IRBuilder<> builder(&sum);
  builder.setFastMathFlags(sum.getFastMathFlags());
  llvm::Value *x, *y, *addend;
  if (left != nullptr) {  // x*y + z, x*y - z
    x = left->getOperand(0);
    y = left->getOperand(1);
    // x*y - z becomes fma(x, y, -z).
    addend = difference ? builder.CreateFNeg(sum.getOperand(1)) : sum.getOperand(1);
  } else {  // z + x*y, z - x*y
    // z - x*y becomes fma(-x, y, z): negating one factor negates the product.
    x = difference ? builder.CreateFNeg(right->getOperand(0)) : right->getOperand(0);
    y = right->getOperand(1);
    addend = sum.getOperand(0);
  }
  return builder.CreateIntrinsic(llvm::Intrinsic::fma, {sum.getType()}, {x, y, addend}, {}, sum.getName());
}

}  // namespace

void fuseMultiplyAdds(llvm::Module& module) {
  for (llvm::Function& function : module) {
    llvm::SmallVector<llvm::Instruction*, 16> replaced;
    for (llvm::BasicBlock& block : function)
      for (llvm::Instruction& instruction : block) {
        if (auto* call = llvm::dyn_cast<llvm::IntrinsicInst>(&instruction);
            call != nullptr && call->getIntrinsicID() == llvm::Intrinsic::fmuladd) {
          // fmuladd and fma take the same operands and type, so swapping the callee makes the
          // fusion unconditional.
          call->setCalledFunction(
              llvm::Intrinsic::getOrInsertDeclaration(&module, llvm::Intrinsic::fma, {call->getType()}));
          continue;
        }
        auto* sum = llvm::dyn_cast<llvm::BinaryOperator>(&instruction);
        if (sum == nullptr) continue;
        if (llvm::Value* fma = fused(*sum)) {
          sum->replaceAllUsesWith(fma);
          replaced.push_back(sum);
        }
      }
    // Erasing here, not inside the walk, keeps the block iterators valid.
    for (llvm::Instruction* sum : replaced) sum->eraseFromParent();
  }
}

}  // namespace qvcc
