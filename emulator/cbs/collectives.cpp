// The warp collectives of the full warp, computed inside the loops: a shuffle loads its source
// lane's operand in the region after it, a vote or reduction folds each warp's operands in one
// loop over warps before that region. The lanes that exited, and those that a partial last warp
// lacks, have not arrived, and a lane that reads from one of them keeps its own value, as on the
// fibers.
#include "cbs.hpp"

#include "llvm/Analysis/LoopInfo.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/MathExtras.h"

#include <functional>

using namespace llvm;

namespace vokcu_cbs {

namespace {

constexpr int OpShfl = 1, OpUp = 2, OpDown = 3, OpXor = 4, OpBallot = 5, OpAny = 6, OpAll = 7, OpAdd = 8,
              OpMinU = 9, OpMaxU = 10, OpMinI = 11, OpMaxI = 12, OpAnd = 13, OpOr = 14, OpXorR = 15;
constexpr unsigned Pad = 32;  // lanes of padding around an operand array

bool isShuffle(int Op) { return Op >= OpShfl && Op <= OpXor; }
// The lanes a vote or reduction folds: a tile's, or the warp's.
unsigned groupWidth(const BarrierCall& Bc) { return Bc.tileMask != nullptr && !isShuffle(Bc.warpOp) ? Bc.width : 32; }
bool isFold(int Op) { return Op >= OpBallot && Op <= OpXorR; }

// The fold's value for a lane that did not arrive.
uint32_t neutral(int Op) {
    switch (Op) {
    case OpMinU:
    case OpAnd: return 0xffffffffu;
    case OpMinI: return 0x7fffffffu;
    case OpMaxI: return 0x80000000u;
    default: return 0;
    }
}

Value* combine(IRBuilder<>& B, int Op, Value* Acc, Value* X) {
    switch (Op) {
    case OpAdd: return B.CreateAdd(Acc, X);
    case OpMinU: return B.CreateSelect(B.CreateICmpULT(X, Acc), X, Acc);
    case OpMaxU: return B.CreateSelect(B.CreateICmpUGT(X, Acc), X, Acc);
    case OpMinI: return B.CreateSelect(B.CreateICmpSLT(X, Acc), X, Acc);
    case OpMaxI: return B.CreateSelect(B.CreateICmpSGT(X, Acc), X, Acc);
    case OpAnd: return B.CreateAnd(Acc, X);
    case OpOr: return B.CreateOr(Acc, X);
    default: return B.CreateXor(Acc, X);
    }
}

}  // namespace

// Each thread's operand goes to a per-thread array before the collective: as 32 bits where it has
// no more, so that the loops move half as much. A shuffle in a loop reads a copy, made before the
// region after it: were that region to reach the shuffle again (the cuts at the headers of loops
// with barriers keep it from doing so today), its threads would overwrite operands that others
// have yet to read.
void Transformer::placeWarpOperands() {
    DominatorTree DT(F);
    LoopInfo LI(DT);
    for (BarrierCall& Bc : Barriers) {
        if (Bc.warpOp <= 0) continue;
        Value* V = Bc.call->getArgOperand(2);
        Instruction* At = Bc.call;
        auto* P = dyn_cast<PHINode>(V);
        if (auto It = ArmOperands.find(P); P != nullptr && It != ArmOperands.end()) {
            V = P->getIncomingValueForBlock(It->second);
            At = It->second->getTerminator();
            Bc.call->setArgOperand(2, Constant::getNullValue(P->getType()));
            if (P->use_empty()) P->eraseFromParent();
        }
        IRBuilder<> B(At);
        Bc.valueTy = I64;
        if (auto* Z = dyn_cast<ZExtInst>(V); Z && Z->getSrcTy()->getIntegerBitWidth() <= 32 && Bc.warpOp < 16) {
            Bc.valueTy = I32;
            V = Z->getOperand(0);
            // a float's bits: the float itself is then read from the operands after the collective
            Value* Bits = V;
            if (auto* C = dyn_cast<BitCastInst>(V); C && C->getSrcTy()->isFloatTy()) Bits = C->getOperand(0);
            const bool Once = LI.getLoopFor(Bc.call->getParent()) == nullptr;
            if (auto* I = dyn_cast<Instruction>(Bits); I && Once && DL.getTypeStoreSize(I->getType()) == 4)
                OperandCopies[I] = {Bc.values, 0};  // the values array and region are set below
            V = B.CreateZExtOrTrunc(V, I32);
        }
        const Align A = DL.getABITypeAlign(Bc.valueTy);
        const uint64_t Size = DL.getTypeAllocSize(Bc.valueTy);
        Bc.values = scratchArray(Size, A, "cbs.warp.values", Pad);
        for (auto& KV : OperandCopies)
            if (KV.second.first == nullptr) KV.second.first = Bc.values;
        B.CreateStore(V, slotAddr(Bc.values, Bc.valueTy, LinOrig, B));
        Bc.sources = Bc.values;
        if (isShuffle(Bc.warpOp) && LI.getLoopFor(Bc.call->getParent()) != nullptr)
            Bc.sources = scratchArray(Size, A, "cbs.warp.sources", Pad);
        if (isFold(Bc.warpOp)) Bc.folds = scratchArray(4, Align(4), "cbs.warp.folds");
        if (isShuffle(Bc.warpOp) || isFold(Bc.warpOp)) continue;
        Bc.results = scratchArray(8, Align(8), "cbs.warp.results");
        Value* Arg = Bc.call->getArgOperand(3);
        if (isa<Constant>(Arg)) {
            Bc.argConst = Arg;
        } else {
            Bc.args = scratchArray(4, Align(4), "cbs.warp.args");
            Bc.argConst = B.getInt32(0);
            B.CreateStore(Arg, slotAddr(Bc.args, I32, LinOrig, B));
        }
    }
}

// A shuffle's result for the running thread, from the operands of its warp.
Value* Transformer::shuffleResult(const BarrierCall& Bc, IRBuilder<>& B) {
    const int Op = Bc.warpOp;
    const uint32_t W = Bc.width;
    Value* Arg = Bc.call->getArgOperand(3);
    Value* A = B.CreateZExtOrTrunc(Arg, I32, "cbs.shfl.arg");
    Value* Lane = B.CreateAnd(LinOrig, 31u, "cbs.lane");
    Value* Group = B.CreateSub(Lane, B.CreateURem(Lane, B.getInt32(W)));  // the sub-warp's first lane
    Value* In = B.CreateSub(Lane, Group);  // the lane within its sub-warp
    Value *Src = nullptr, *Inside = nullptr;
    switch (Op) {
    case OpShfl:
        Src = B.CreateAdd(Group, B.CreateURem(A, B.getInt32(W)));
        Inside = B.getTrue();
        break;
    case OpUp:
        Inside = B.CreateICmpUGE(In, A);
        Src = B.CreateSub(Lane, A);
        break;
    case OpDown:
        Inside = B.CreateICmpULT(A, B.CreateSub(B.getInt32(W), In));
        Src = B.CreateAdd(Lane, A);
        break;
    default:
        Src = B.CreateXor(Lane, A);
        Inside = B.CreateICmpULT(Src, B.CreateAdd(Group, B.getInt32(W)));
        // a tile's lanes are its own: an earlier group's lane is not among them
        if (Bc.tileMask != nullptr) Inside = B.CreateAnd(Inside, B.CreateICmpUGE(Src, Group));
        break;
    }
    // the source's linear index, meaningful when inside; its lane has arrived unless it is past the
    // block's end or exited (all in 32 bits: indices stay below 1024 + 64)
    Value* SrcLin = B.CreateAdd(B.CreateSub(LinOrig, Lane), Src);
    Value* Valid = B.CreateAnd(Inside, B.CreateICmpULT(Src, B.getInt32(32)));
    auto index = [&](Value* X) { return B.CreateZExt(X, I64); };
    if (Masked) {
        // the lanes that had arrived, folded before the loop: threads of this region that return
        // mark themselves exited as it runs
        Value* Warp = index(B.CreateLShr(LinOrig, 5u));
        Value* Arrived = B.CreateLoad(I32, B.CreateInBoundsGEP(I32, B.CreateBitCast(Bc.folds, I32->getPointerTo()), Warp));
        Value* Bit = B.CreateAnd(B.CreateLShr(Arrived, B.CreateAnd(Src, 31u)), 1u);
        Valid = B.CreateAnd(Valid, B.CreateICmpNE(Bit, B.getInt32(0)), "cbs.shfl.arrived");
    } else if (!WarpMajor) {  // a warp-major copy runs whole warps only
        Valid = B.CreateAnd(Valid, B.CreateICmpULT(SrcLin, Count), "cbs.shfl.inside");
    }
    Type* T = Bc.valueTy;
    Value* Arr = B.CreateBitCast(Bc.sources, T->getPointerTo());
    Value* Own = B.CreateLoad(T, B.CreateInBoundsGEP(T, Arr, index(LinOrig)), "cbs.shfl.own");
    Value* Got = nullptr;
    auto* C = dyn_cast<ConstantInt>(Arg);
    if (C != nullptr && C->getZExtValue() < Pad && (Op == OpUp || Op == OpDown)) {
        // a fixed distance: both loads are contiguous across threads, the padding absorbing the
        // lanes past either end
        // (in 64 bits: the vectoriser then needs no run-time check that the index does not wrap)
        const int64_t D = Op == OpUp ? -int64_t(C->getZExtValue()) : int64_t(C->getZExtValue());
        Value* FarAt = B.CreateAdd(index(LinOrig), B.getInt64(uint64_t(D)));
        Value* Far = B.CreateLoad(T, B.CreateGEP(T, Arr, FarAt), "cbs.shfl.far");
        Got = B.CreateSelect(Valid, Far, Own);
    } else {
        Got = B.CreateLoad(T, B.CreateInBoundsGEP(T, Arr, index(B.CreateSelect(Valid, SrcLin, LinOrig))), "cbs.shfl.src");
    }
    return B.CreateZExtOrTrunc(Got, I64);
}

// The results of the warp collectives, in place of their placeholders: every thread reads them in
// the region after the collective.
void Transformer::expandWarpResults() {
    if (Masked && ExitedArr == nullptr) ExitedArr = scratchArray(1, Align(1), "cbs.exited");
    for (auto& KV : OperandCopies)
        for (const BarrierCall& Bc : Barriers)
            if (Bc.values == KV.second.first) KV.second.second = BarrierId.lookup(Bc.block);
    for (BarrierCall& Bc : Barriers) {
        if (Bc.placeholder == nullptr) continue;
        BasicBlock* After = Bc.placeholder->getParent();
        // every new instruction depends on the thread's lane
        SmallPtrSet<Instruction*, 32> Before;
        for (Instruction& I : *After) Before.insert(&I);
        IRBuilder<> B(Bc.placeholder);
        Value* R = nullptr;
        if (isShuffle(Bc.warpOp)) {
            if (Masked) Bc.folds = scratchArray(4, Align(4), "cbs.warp.arrived");
            R = shuffleResult(Bc, B);
        } else if (isFold(Bc.warpOp)) {
            Value* Warp = B.CreateZExt(B.CreateLShr(LinOrig, Log2_32(groupWidth(Bc))), I64);
            R = B.CreateZExt(B.CreateLoad(I32, B.CreateInBoundsGEP(I32, B.CreateBitCast(Bc.folds, I32->getPointerTo()), Warp),
                                          "cbs.warp.fold"),
                             I64);
        } else {
            R = B.CreateLoad(I64, slotAddr(Bc.results, I64, LinOrig, B), "cbs.warp.match");
        }
        Bc.placeholder->replaceAllUsesWith(R);
        Bc.placeholder->eraseFromParent();
        Bc.placeholder = nullptr;
        for (Instruction& I : *After)
            if (!Before.count(&I)) Divergent.insert(&I);
    }
}

// Before the region after a vote or reduction: each warp's fold of the operands of its lanes that
// arrived, one loop over the warps with a 32-lane loop inside; after a shuffle, the lanes that
// arrived.
void Transformer::foldWarps(const BarrierCall& Bc, IRBuilder<>& B, const std::string& S, Value* W) {
    const int Op = Bc.warpOp;
    BasicBlock* From = B.GetInsertBlock();
    BasicBlock* WarpHead = BasicBlock::Create(Ctx, S + ".fold.warp", &F);
    BasicBlock* LaneBody = BasicBlock::Create(Ctx, S + ".fold.lane", &F);
    BasicBlock* WarpDone = BasicBlock::Create(Ctx, S + ".fold.store", &F);
    BasicBlock* Done = BasicBlock::Create(Ctx, S + ".folded", &F);
    const unsigned GW = groupWidth(Bc);
    // groups of GW lanes: all of the block's, or those of warp W
    Value* First = W ? B.CreateShl(W, 5 - Log2_32(GW)) : B.getInt32(0);
    Value* Warps = W ? B.CreateAdd(First, B.getInt32(32 / GW)) : B.CreateLShr(B.CreateAdd(Count, B.getInt32(GW - 1)), Log2_32(GW));
    B.CreateBr(WarpHead);
    B.SetInsertPoint(WarpHead);
    PHINode* Wp = B.CreatePHI(I32, 2, "w");
    B.CreateBr(LaneBody);
    B.SetInsertPoint(LaneBody);
    PHINode* L = B.CreatePHI(I32, 2, "l");
    PHINode* Acc = B.CreatePHI(I32, 2, "acc");
    PHINode* Ballot = B.CreatePHI(I32, 2, "ballot");
    PHINode* Arrived = B.CreatePHI(I32, 2, "arrived");
    Value* I = B.CreateNUWAdd(B.CreateNUWMul(Wp, B.getInt32(GW)), L);
    Value* Ok = B.CreateICmpULT(I, Count);
    if (Masked) {
        Value* At = B.CreateZExt(B.CreateSelect(Ok, I, B.getInt32(0)), I64);
        Ok = B.CreateAnd(Ok, B.CreateICmpEQ(B.CreateLoad(I8, B.CreateInBoundsGEP(I8, ExitedArr, At)), B.getInt8(0)));
    }
    Type* T = Bc.valueTy;
    Value* V = B.CreateLoad(T, B.CreateInBoundsGEP(T, B.CreateBitCast(Bc.values, T->getPointerTo()), B.CreateZExt(I, I64)));
    Value* Bit = B.CreateShl(B.getInt32(1), B.CreateAnd(I, 31u));  // at the lane's place in its warp
    Value* Ballot1 = B.CreateOr(Ballot, B.CreateSelect(B.CreateAnd(Ok, B.CreateICmpNE(V, ConstantInt::get(T, 0))), Bit, B.getInt32(0)));
    Value* Arrived1 = B.CreateOr(Arrived, B.CreateSelect(Ok, Bit, B.getInt32(0)));
    Value* Acc1 = isFold(Op) ? combine(B, Op, Acc, B.CreateSelect(Ok, B.CreateZExtOrTrunc(V, I32), B.getInt32(neutral(Op))))
                             : Acc;
    Value* L1 = B.CreateNUWAdd(L, B.getInt32(1));
    B.CreateCondBr(B.CreateICmpULT(L1, B.getInt32(GW)), LaneBody, WarpDone);
    L->addIncoming(B.getInt32(0), WarpHead);
    L->addIncoming(L1, LaneBody);
    Acc->addIncoming(B.getInt32(neutral(Op)), WarpHead);
    Acc->addIncoming(Acc1, LaneBody);
    Ballot->addIncoming(B.getInt32(0), WarpHead);
    Ballot->addIncoming(Ballot1, LaneBody);
    Arrived->addIncoming(B.getInt32(0), WarpHead);
    Arrived->addIncoming(Arrived1, LaneBody);
    B.SetInsertPoint(WarpDone);
    Value* R = Acc1;
    if (Op == OpBallot) R = Ballot1;
    if (Op == OpAny) R = B.CreateZExt(B.CreateICmpNE(Ballot1, B.getInt32(0)), I32);
    if (Op == OpAll) R = B.CreateZExt(B.CreateICmpEQ(Ballot1, Arrived1), I32);
    if (isShuffle(Op)) R = Arrived1;
    B.CreateStore(R, B.CreateInBoundsGEP(I32, B.CreateBitCast(Bc.folds, I32->getPointerTo()), B.CreateZExt(Wp, I64)));
    Value* W1 = B.CreateNUWAdd(Wp, B.getInt32(1));
    B.CreateCondBr(B.CreateICmpULT(W1, Warps), WarpHead, Done);
    Wp->addIncoming(First, From);
    Wp->addIncoming(W1, WarpDone);
    B.SetInsertPoint(Done);
}

// Before the region after a collective: what its threads read of it (folds, their operands' copy,
// the engine's matches), for the block's warps or for warp W only.
void Transformer::prepareCollective(const BarrierCall& C, IRBuilder<>& B, const std::string& S, Value* W) {
    Value* Base = W ? B.CreateZExt(B.CreateShl(W, 5), I64) : nullptr;  // the warp's first thread
    Value* Threads = W ? B.getInt64(32) : B.CreateZExt(Count, I64);
    auto at = [&](Value* Arr, uint64_t Size) {
        return W ? B.CreateInBoundsGEP(I8, Arr, B.CreateMul(Base, B.getInt64(Size))) : Arr;
    };
    if (C.folds != nullptr) {
        foldWarps(C, B, S, W);
    } else if (C.sources != C.values) {
        const uint64_t Size = DL.getTypeAllocSize(C.valueTy);
        B.CreateMemCpy(at(C.sources, Size), Align(Size), at(C.values, Size), Align(Size), B.CreateMul(Threads, B.getInt64(Size)));
    } else if (C.results != nullptr) {
        Type* P8 = Type::getInt8PtrTy(Ctx);
        FunctionCallee WarpFn = M.getOrInsertFunction("vokcuemu_cbs_warp", Type::getVoidTy(Ctx), I32, P8, P8, P8, I32,
                                                      I32, P8, I32);
        Value* Null = ConstantPointerNull::get(cast<PointerType>(P8));
        B.CreateCall(WarpFn, {B.getInt32(C.warpOp), at(C.values, 8), at(C.results, 8), C.args ? at(C.args, 4) : Null,
                              B.CreateZExtOrTrunc(C.argConst, I32), B.getInt32(C.width), Masked ? at(ExitedArr, 1) : Null,
                              B.CreateTrunc(Threads, I32)});
    }
}

// Whether V is the same function of the thread's index in every block of the launch's shape:
// computed from constants, the thread's index and the block's constants, without memory.
bool Transformer::blockShapeOnly(Value* V, unsigned Depth) {
    if (isa<Constant>(V) || isa<Argument>(V)) return true;
    auto* I = dyn_cast<Instruction>(V);
    if (I == nullptr || Depth > 24) return false;
    if (I->getParent() == CbsEntry) return true;  // the thread's index and the block's constants
    if (auto* II = dyn_cast<IntrinsicInst>(I)) {
        switch (II->getIntrinsicID()) {
        case Intrinsic::ctpop:
        case Intrinsic::cttz:
        case Intrinsic::ctlz:
        case Intrinsic::umin:
        case Intrinsic::umax:
        case Intrinsic::smin:
        case Intrinsic::smax:
        case Intrinsic::fshl:
        case Intrinsic::fshr: break;
        default: return false;
        }
    } else if (!(isa<BinaryOperator>(I) || isa<CastInst>(I) || isa<CmpInst>(I) || isa<SelectInst>(I))) {
        return false;
    }
    if (auto* BO = dyn_cast<BinaryOperator>(I); BO && BO->isIntDivRem()) {
        auto* C = dyn_cast<ConstantInt>(BO->getOperand(1));
        if (C == nullptr || C->isZero() || C->isMinusOne()) return false;
    }
    for (Value* Op : I->operands())
        if (!blockShapeOnly(Op, Depth + 1)) return false;
    return true;
}

// A collective whose mask differs between threads runs compiled only where each thread's mask is
// its group of `width` lanes (those its warp has): a tile of cooperative groups. The masks are
// computed for every thread of the block before it runs; a block where one differs returns 0 at
// once, and the fibers run it with the masks as they are.
void Transformer::guardTileMasks() {
    SmallVector<BarrierCall*, 4> Tiles;
    for (BarrierCall& Bc : Barriers)
        if (Bc.tileMask != nullptr) Tiles.push_back(&Bc);
    if (Tiles.empty()) return;
    BasicBlock* From = EntryExit ? EntryExit : CbsEntry;
    BasicBlock* Hz = BasicBlock::Create(Ctx, "cbs.tile.z", &F);
    BasicBlock* Hy = BasicBlock::Create(Ctx, "cbs.tile.y", &F);
    BasicBlock* Hx = BasicBlock::Create(Ctx, "cbs.tile.x", &F);
    BasicBlock* Ly = BasicBlock::Create(Ctx, "cbs.tile.ly", &F);
    BasicBlock* Lz = BasicBlock::Create(Ctx, "cbs.tile.lz", &F);
    BasicBlock* Done = BasicBlock::Create(Ctx, "cbs.tile.checked", &F);
    BasicBlock* No = BasicBlock::Create(Ctx, "cbs.tile.fibers", &F);
    ReturnInst::Create(Ctx, ConstantInt::get(F.getReturnType(), 0), No);
    From->getTerminator()->setSuccessor(0, Hz);
    IRBuilder<> B(Hz);
    PHINode* Tz = B.CreatePHI(I32, 2, "tz");
    PHINode* BadZ = B.CreatePHI(B.getInt1Ty(), 2, "bad");
    B.CreateBr(Hy);
    B.SetInsertPoint(Hy);
    PHINode* Ty = B.CreatePHI(I32, 2, "ty");
    PHINode* BadY = B.CreatePHI(B.getInt1Ty(), 2, "bad");
    B.CreateBr(Hx);
    B.SetInsertPoint(Hx);
    PHINode* Tx = B.CreatePHI(I32, 2, "tx");
    PHINode* BadX = B.CreatePHI(B.getInt1Ty(), 2, "bad");
    Value* Lin = B.CreateAdd(B.CreateMul(B.CreateAdd(B.CreateMul(Tz, FieldVal[BDY]), Ty), FieldVal[BDX]), Tx);
    Value* Lane = B.CreateAnd(Lin, 31u);
    Value* Left = B.CreateSub(Count, B.CreateSub(Lin, Lane));  // the warp's threads from its first
    Value* Exists = B.CreateSelect(B.CreateICmpUGE(Left, B.getInt32(32)), B.getInt32(~0u),
                                   B.CreateSub(B.CreateShl(B.getInt32(1), B.CreateAnd(Left, 31u)), B.getInt32(1)));
    Value* Bad = BadX;
    for (BarrierCall* Bc : Tiles) {
        const uint32_t W = Bc->width;
        Value* Group = W == 32 ? B.getInt32(~0u)
                               : B.CreateShl(B.getInt32((1u << W) - 1u), B.CreateAnd(Lane, ~(W - 1u)));
        // the mask's expression for thread (tx, ty, tz)
        ValueToValueMapTy VM;
        VM[Placeholder[0]] = Tx;
        VM[Placeholder[1]] = Ty;
        VM[Placeholder[2]] = Tz;
        std::function<Value*(Value*)> at = [&](Value* V) -> Value* {
            if (Value* M = VM.lookup(V)) return M;
            auto* I = dyn_cast<Instruction>(V);
            if (I == nullptr || I->getParent() == CbsEntry) return V;
            Instruction* C = I->clone();
            for (unsigned k = 0; k < C->getNumOperands(); ++k) C->setOperand(k, at(C->getOperand(k)));
            B.Insert(C);
            VM[V] = C;
            return C;
        };
        Value* Mask = B.CreateZExtOrTrunc(at(Bc->tileMask), I32);
        Bad = B.CreateOr(Bad, B.CreateICmpNE(Mask, B.CreateAnd(Group, Exists)));
    }
    Value* Tx1 = B.CreateAdd(Tx, B.getInt32(1));
    B.CreateCondBr(B.CreateICmpULT(Tx1, FieldVal[BDX]), Hx, Ly);
    B.SetInsertPoint(Ly);
    Value* Ty1 = B.CreateAdd(Ty, B.getInt32(1));
    B.CreateCondBr(B.CreateICmpULT(Ty1, FieldVal[BDY]), Hy, Lz);
    B.SetInsertPoint(Lz);
    Value* Tz1 = B.CreateAdd(Tz, B.getInt32(1));
    B.CreateCondBr(B.CreateICmpULT(Tz1, FieldVal[BDZ]), Hz, Done);
    Tz->addIncoming(B.getInt32(0), From);
    Tz->addIncoming(Tz1, Lz);
    BadZ->addIncoming(B.getFalse(), From);
    BadZ->addIncoming(Bad, Lz);
    Ty->addIncoming(B.getInt32(0), Hz);
    Ty->addIncoming(Ty1, Ly);
    BadY->addIncoming(BadZ, Hz);
    BadY->addIncoming(Bad, Ly);
    Tx->addIncoming(B.getInt32(0), Hy);
    Tx->addIncoming(Tx1, Hx);
    BadX->addIncoming(BadY, Hy);
    BadX->addIncoming(Bad, Hx);
    B.SetInsertPoint(Done);
    B.CreateCondBr(B.CreateNot(Bad), OrigEntry, No);  // the kernel first: the loops replace it
    // the kernel now starts after the check
    for (PHINode& P : OrigEntry->phis()) P.replaceIncomingBlockWith(From, Done);
    EntryExit = Done;
}

}  // namespace vokcu_cbs
