// The regions rebuilt as loops over the block's threads, and the values that cross between them.
#include "cbs.hpp"

#include "llvm/Analysis/ValueTracking.h"
#include "llvm/Demangle/Demangle.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/MDBuilder.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/raw_ostream.h"
#include "llvm/Transforms/Utils/Cloning.h"

using namespace llvm;

namespace vokcu_cbs {

Value* Transformer::slotAddr(Value* Slot, Type* Ty, Value* Lin, IRBuilder<>& B) {
    Value* P = B.CreateBitCast(Slot, Ty->getPointerTo());
    return B.CreateInBoundsGEP(Ty, P, B.CreateZExt(Lin, I64));
}

// z, y and x loops (x innermost) around each region, and the dispatch between regions.
void Transformer::buildRegionLoops() {
    IRBuilder<> E(CbsEntry->getTerminator());
    NextId = E.CreateAlloca(I32, nullptr, "cbs.next");
    if (Masked) {
        if (ExitedArr == nullptr) ExitedArr = scratchArray(1, Align(1), "cbs.exited");
        E.CreateMemSet(ExitedArr, E.getInt8(0), E.CreateZExt(Count, I64), MaybeAlign(64));
        AnyExited = E.CreateAlloca(I8, nullptr, "cbs.any.exited");
        E.CreateStore(E.getInt8(0), AnyExited);
    }
    if (Checked) {
        DivergedFn = M.getOrInsertFunction("vokcuemu_cbs_diverged", Type::getVoidTy(Ctx), I32, I32, I32);
        if (auto* DF = dyn_cast<Function>(DivergedFn.getCallee())) DF->setDoesNotReturn();
    }
    StructType* StTy = cast<StructType>(State->getValueType());
    auto field = [&](IRBuilder<>& B, int f) { return B.CreateConstInBoundsGEP2_32(StTy, State, 0, f); };
    if (WarpMajor) formWarpChains();
    for (Region& R : Regions) {
        const std::string S = "cbs.r" + std::to_string(R.Id);
        Value* Bdx = R.Scalar ? E.getInt32(1) : FieldVal[BDX];
        Value* Bdy = R.Scalar ? E.getInt32(1) : FieldVal[BDY];
        Value* Bdz = R.Scalar ? E.getInt32(1) : FieldVal[BDZ];
        R.Pre = BasicBlock::Create(Ctx, S + ".pre", &F);
        BasicBlock* Hx = R.Hx = BasicBlock::Create(Ctx, S + ".hx", &F);
        R.Load = BasicBlock::Create(Ctx, S + ".load", &F);
        R.LatchX = BasicBlock::Create(Ctx, S + ".lx", &F);
        R.Done = BasicBlock::Create(Ctx, S + ".done", &F);
        R.PreN = BasicBlock::Create(Ctx, S + ".range", &F);
        IRBuilder<> B(R.Pre);
        // a chain's regions but its last have one exit; the last one's threads record theirs
        // from the chain's start on, over all warps
        if (R.ChainHead == nullptr)
            for (Region* C = &R; C != nullptr; C = C->ChainNext)
                if (C->Exits.size() > 1) B.CreateStore(B.getInt32(RetId), NextId);
        // A counting barrier before this region: its threads' predicates combined, once.
        const BarrierCall* Bc = nullptr;
        for (const BarrierCall& C : Barriers)
            if (C.result != nullptr && BarrierId.lookup(C.block) == R.Id) Bc = &C;
        if (Bc != nullptr) {
            BasicBlock* Red = BasicBlock::Create(Ctx, S + ".combine", &F);
            BasicBlock* RedDone = BasicBlock::Create(Ctx, S + ".combined", &F);
            B.CreateBr(Red);
            B.SetInsertPoint(Red);
            PHINode* I = B.CreatePHI(I32, 2, "i");
            PHINode* Acc = B.CreatePHI(I32, 2, "acc");
            Value* Pred = B.CreateLoad(I32, slotAddr(Bc->pred, I32, I, B));
            const int Op = Bc->op;
            Value* Neutral = B.getInt32(Op == 2 ? 1 : 0);
            if (Masked) {
                Value* Gone = B.CreateICmpNE(B.CreateLoad(I8, slotAddr(ExitedArr, I8, I, B)), B.getInt8(0));
                Pred = B.CreateSelect(Gone, Neutral, Pred);
            }
            Value* Next = Op == 1 ? B.CreateAdd(Acc, Pred) : Op == 2 ? B.CreateAnd(Acc, Pred) : B.CreateOr(Acc, Pred);
            Value* I1 = B.CreateAdd(I, B.getInt32(1));
            B.CreateCondBr(B.CreateICmpULT(I1, Count), Red, RedDone);
            I->addIncoming(B.getInt32(0), R.Pre);
            I->addIncoming(I1, Red);
            Acc->addIncoming(Neutral, R.Pre);
            Acc->addIncoming(Next, Red);
            B.SetInsertPoint(RedDone);
            B.CreateStore(B.CreateZExtOrTrunc(Next, Bc->result->getAllocatedType()), Bc->result);
        }
        // A warp collective before this region: its folds, its operands' copy, or the engine's
        // matches; in a chain of warp-major regions, for the chain's warp only.
        for (const BarrierCall& C : Barriers)
            if (C.warpOp > 0 && BarrierId.lookup(C.block) == R.Id) prepareCollective(C, B, S, R.ChainHead ? R.ChainHead->Warp : nullptr);
        B.CreateBr(R.PreN);
        B.SetInsertPoint(R.PreN);
        BranchInst* PreBr = B.CreateBr(R.Hx);  // to the loops, once they are made
        // x range: [0, bdx), or for a narrowed region the threads that take its first branch
        Value *Lo = B.getInt32(0), *Hi = Bdx;
        if (R.Narrow) {
            B.SetInsertPoint(PreBr);
            Value* U = R.NarrowU;  // an original value: resolved for thread 0 with the others
            if (U->getType() != I32) U = B.CreateZExtOrTrunc(U, I32);
            if (R.NarrowPred == CmpInst::ICMP_ULT) {
                Hi = B.CreateSelect(B.CreateICmpULT(U, Bdx), U, Bdx, S + ".hi");
            } else if (R.NarrowPred == CmpInst::ICMP_SLT) {
                Value* Pos = B.CreateSelect(B.CreateICmpSLT(U, B.getInt32(0)), B.getInt32(0), U);
                Hi = B.CreateSelect(B.CreateICmpULT(Pos, Bdx), Pos, Bdx, S + ".hi");
            } else {  // eq: [U, U + 1) when U < bdx
                Value* In = B.CreateICmpULT(U, Bdx);
                Lo = B.CreateSelect(In, U, B.getInt32(0), S + ".lo");
                Hi = B.CreateSelect(In, B.CreateAdd(U, B.getInt32(1)), B.getInt32(0), S + ".hi");
            }
        }
        if (WarpMajor && !R.Scalar) {
            buildWarpLanes(R, PreBr, Lo, Hi, S);
            continue;
        }
        BasicBlock* Hz = BasicBlock::Create(Ctx, S + ".hz", &F);
        BasicBlock* Hy = BasicBlock::Create(Ctx, S + ".hy", &F);
        BasicBlock* Ly = BasicBlock::Create(Ctx, S + ".ly", &F);
        BasicBlock* Lz = BasicBlock::Create(Ctx, S + ".lz", &F);
        PreBr->setSuccessor(0, Hz);
        B.SetInsertPoint(Hz);
        PHINode* Tz = B.CreatePHI(I32, 2, S + ".tz");
        B.CreateStore(Tz, field(B, TZ));
        B.CreateBr(Hy);
        B.SetInsertPoint(Hy);
        PHINode* Ty = B.CreatePHI(I32, 2, S + ".ty");
        B.CreateStore(Ty, field(B, TY));
        Value* Base = B.CreateNUWMul(B.CreateNUWAdd(B.CreateNUWMul(Tz, Bdy), Ty), Bdx, S + ".base");
        if (R.Narrow)
            B.CreateCondBr(B.CreateICmpULT(Lo, Hi), Hx, Ly);
        else
            B.CreateBr(Hx);
        B.SetInsertPoint(Hx);
        PHINode* Tx = B.CreatePHI(I32, 2, S + ".tx");
        R.Lin = B.CreateNUWAdd(Base, Tx, S + ".lin");
        // The running thread, for the messages of faults, asserts and traps.
        B.CreateStore(Tx, field(B, TX));
        B.CreateBr(R.Load);
        B.SetInsertPoint(R.LatchX);
        Value* Tx1 = B.CreateNUWAdd(Tx, B.getInt32(R.Narrow ? R.NarrowStep : 1));
        B.CreateCondBr(B.CreateICmpULT(Tx1, Hi), Hx, Ly);
        B.SetInsertPoint(Ly);
        Value* Ty1 = B.CreateNUWAdd(Ty, B.getInt32(1));
        B.CreateCondBr(B.CreateICmpULT(Ty1, Bdy), Hy, Lz);
        B.SetInsertPoint(Lz);
        Value* Tz1 = B.CreateNUWAdd(Tz, B.getInt32(1));
        B.CreateCondBr(B.CreateICmpULT(Tz1, Bdz), Hz, R.Done);
        Tz->addIncoming(B.getInt32(0), R.PreN);
        Tz->addIncoming(Tz1, Lz);
        Ty->addIncoming(B.getInt32(0), Hz);
        Ty->addIncoming(Ty1, Ly);
        Tx->addIncoming(Lo, Hy);
        Tx->addIncoming(Tx1, R.LatchX);
        R.Tx = Tx;
        R.Ty = Ty;
        R.Tz = Tz;
    }
    // Dispatch: a region with one exit goes straight on; otherwise to the exit its live threads
    // took, or out when none is left.
    BasicBlock* Ret = BasicBlock::Create(Ctx, "cbs.ret", &F);
    ReturnInst::Create(Ctx, ConstantInt::get(F.getReturnType(), 1), Ret);
    auto target = [&](unsigned Id) { return Id == RetId ? Ret : RegionById[Id]->Pre; };
    for (Region& R : Regions) {
        IRBuilder<> B(R.Done);
        if (R.Exits.size() == 1) {
            B.CreateBr(target(*R.Exits.begin()));
        } else {
            Value* Id = B.CreateLoad(I32, NextId, "cbs.next.id");
            SwitchInst* Sw = B.CreateSwitch(Id, Ret, R.Exits.size());
            for (unsigned X : R.Exits)
                if (X != RetId) Sw->addCase(cast<ConstantInt>(ConstantInt::get(I32, X)), target(X));
        }
    }
    (EntryExit ? EntryExit : CbsEntry)->getTerminator()->setSuccessor(0, RegionById[0]->Pre);
}

// Warp-major copies: the regions that a warp collective separates, and nothing else, run in one
// loop over the warps. A region after a collective that only one region reaches joins that
// region's loop: each warp's lanes run the first region, then the warp's collective is prepared,
// then its lanes run the next. Threads of different warps order nothing between two such regions
// but through a barrier of the block, which ends the chain.
void Transformer::formWarpChains() {
    DenseMap<unsigned, unsigned> Entering;  // barrier -> the regions that leave by it
    for (Region& R : Regions)
        for (unsigned X : R.Exits) ++Entering[X];
    auto warpBarrier = [&](unsigned Id) {
        for (const BarrierCall& Bc : Barriers)
            if (Bc.warpOp >= 0 && BarrierId.lookup(Bc.block) == Id) return true;
        return false;
    };
    DenseSet<Region*> Joined;
    for (Region& R : Regions) {
        if (R.Scalar || R.Exits.size() != 1) continue;
        const unsigned X = *R.Exits.begin();
        if (X == RetId || Entering[X] != 1 || !warpBarrier(X)) continue;
        Region* Next = RegionById[X];
        if (Next->Scalar || Next == &R) continue;
        R.ChainNext = Next;
        Joined.insert(Next);
    }
    DenseSet<Region*> Placed;
    for (Region& R : Regions) {
        if (R.Scalar || Joined.count(&R)) continue;
        R.WarpHead = BasicBlock::Create(Ctx, "cbs.r" + std::to_string(R.Id) + ".warp", &F);
        R.Warp = PHINode::Create(I32, 2, "cbs.r" + std::to_string(R.Id) + ".w", R.WarpHead);
        for (Region* C = R.ChainNext; C != nullptr; C = C->ChainNext) {
            C->ChainHead = &R;
            Placed.insert(C);
        }
        WarpChains += R.ChainNext != nullptr;
    }
    // a cycle of regions joined each to the next has no first: each keeps a loop of its own
    for (Region& R : Regions)
        if (Joined.count(&R) && !Placed.count(&R)) {
            R.ChainNext = nullptr;
            R.WarpHead = BasicBlock::Create(Ctx, "cbs.r" + std::to_string(R.Id) + ".warp", &F);
            R.Warp = PHINode::Create(I32, 2, "cbs.r" + std::to_string(R.Id) + ".w", R.WarpHead);
        }
    for (Region& R : Regions)
        if (R.ChainNext != nullptr && R.ChainNext->ChainHead == nullptr) R.ChainNext = nullptr;
}

// A warp-major region's lanes: thread x = 32 w + l of its chain's warp w, l from 0 to 31 (or over
// the narrowed range's part in the warp), then the next region of the chain or the next warp.
void Transformer::buildWarpLanes(Region& R, BranchInst* PreBr, Value* Lo, Value* Hi, const std::string& S) {
    StructType* StTy = cast<StructType>(State->getValueType());
    auto field = [&](IRBuilder<>& B, int f) { return B.CreateConstInBoundsGEP2_32(StTy, State, 0, f); };
    Region& H = R.ChainHead ? *R.ChainHead : R;
    PHINode* W = H.Warp;
    BasicBlock* St = BasicBlock::Create(Ctx, S + ".lanes", &F);
    if (R.ChainHead == nullptr) {
        PreBr->setSuccessor(0, R.WarpHead);
        W->addIncoming(ConstantInt::get(I32, 0), R.PreN);
        IRBuilder<> WB(R.WarpHead);
        WB.CreateStore(WB.getInt32(0), field(WB, TY));
        WB.CreateStore(WB.getInt32(0), field(WB, TZ));
        WB.CreateBr(St);
    } else {
        PreBr->setSuccessor(0, St);
    }
    BasicBlock* Exit = R.Done;
    if (R.ChainNext == nullptr) {  // the chain's last region: the next warp
        Exit = BasicBlock::Create(Ctx, S + ".lw", &F);
        IRBuilder<> LB(Exit);
        Value* W1 = LB.CreateNUWAdd(W, LB.getInt32(1));
        LB.CreateCondBr(LB.CreateICmpULT(W1, LB.CreateLShr(Count, 5)), H.WarpHead, R.Done);
        W->addIncoming(W1, Exit);
    }
    IRBuilder<> B(St);
    Value* Wb = B.CreateShl(W, 5, S + ".wb", /*HasNUW=*/true);
    Value* WEnd = B.CreateNUWAdd(Wb, B.getInt32(32));
    PHINode* Tx = nullptr;
    Value* Hi2 = nullptr;
    BasicBlock* Hx = R.Hx;
    if (R.Narrow) {
        // the range's threads in this warp: from the first multiple of the step in it
        const uint32_t Step = R.NarrowStep;
        Value* First = Step > 32 ? B.CreateAnd(B.CreateAdd(Wb, B.getInt32(Step - 1)), B.getInt32(~(Step - 1))) : Wb;
        Value* Lo2 = B.CreateSelect(B.CreateICmpUGT(Lo, First), Lo, First);
        Hi2 = B.CreateSelect(B.CreateICmpULT(Hi, WEnd), Hi, WEnd);
        B.CreateCondBr(B.CreateICmpULT(Lo2, Hi2), Hx, Exit);
        B.SetInsertPoint(Hx);
        Tx = B.CreatePHI(I32, 2, S + ".tx");
        Tx->addIncoming(Lo2, St);
        R.Tx = Tx;
    } else {
        B.CreateBr(Hx);
        B.SetInsertPoint(Hx);
        Tx = B.CreatePHI(I32, 2, S + ".l");
        Tx->addIncoming(B.getInt32(0), St);
        R.Tx = B.CreateNUWAdd(Wb, Tx, S + ".tx");
        R.Lane = Tx;
        R.WarpBase = Wb;
    }
    R.Lin = R.Tx;
    R.Ty = R.Tz = B.getInt32(0);
    B.CreateStore(R.Tx, field(B, TX));
    B.CreateBr(R.Load);
    B.SetInsertPoint(R.LatchX);
    Value* Tx1 = B.CreateNUWAdd(Tx, B.getInt32(R.Narrow ? R.NarrowStep : 1));
    B.CreateCondBr(B.CreateICmpULT(Tx1, R.Narrow ? Hi2 : B.getInt32(32)), Hx, Exit);
    Tx->addIncoming(Tx1, R.LatchX);
}

// In a warp-major region x = 32 w + l with l < 32, which the optimiser cannot see: x's warp is
// the lane loop's own, its lane the loop's variable. Shuffles whose source lane is the same for
// the warp then load one operand for it, as do the kernel's "x / 32" terms.
void Transformer::splitWarpLane(Region& R) {
    if (R.Lane == nullptr) return;
    SmallVector<Instruction*, 16> Users;
    for (User* U : R.Tx->users())
        if (auto* I = dyn_cast<BinaryOperator>(U); I && I->getOperand(0) == R.Tx && isa<ConstantInt>(I->getOperand(1)))
            Users.push_back(I);
    for (Instruction* I : Users) {
        const uint64_t C = cast<ConstantInt>(I->getOperand(1))->getZExtValue();
        Value* From = nullptr;
        switch (I->getOpcode()) {
        case Instruction::LShr: From = C >= 5 ? R.WarpBase : nullptr; break;
        case Instruction::UDiv: From = C != 0 && C % 32 == 0 ? R.WarpBase : nullptr; break;
        case Instruction::And: From = C < 32 ? R.Lane : (C & 31) == 0 ? R.WarpBase : nullptr; break;
        case Instruction::URem: From = C != 0 && 32 % C == 0 ? R.Lane : nullptr; break;
        default: break;
        }
        if (From != nullptr) I->setOperand(0, From);
    }
}

// Copies each region's blocks into its loop; exits record where the thread went.
void Transformer::cloneRegions() {
    for (Region& R : Regions) {
        R.VMap[Placeholder[0]] = R.Tx;
        R.VMap[Placeholder[1]] = R.Ty;
        R.VMap[Placeholder[2]] = R.Tz;
        SmallVector<BasicBlock*, 16> Clones;
        DenseSet<BasicBlock*> CloneSet;
        for (BasicBlock* BB : R.Blocks) {
            BasicBlock* C = CloneBasicBlock(BB, R.VMap, ".r" + std::to_string(R.Id), &F);
            R.VMap[BB] = C;
            Clones.push_back(C);
            CloneSet.insert(C);
        }
        for (size_t k = 0; k < Clones.size(); ++k) {
            BasicBlock* C = Clones[k];
            for (Instruction& I : *C) RemapInstruction(&I, R.VMap, RF_NoModuleLevelChanges | RF_IgnoreMissingLocals);
            for (Instruction& OI : *R.Blocks[k])
                if (Value* CV = R.VMap.lookup(&OI)) CloneOrigin[cast<Instruction>(CV)] = {&OI, &R};
            for (PHINode& PN : C->phis())
                for (int i = static_cast<int>(PN.getNumIncomingValues()) - 1; i >= 0; --i)
                    if (!CloneSet.count(PN.getIncomingBlock(i))) PN.removeIncomingValue(i, false);
            Instruction* T = C->getTerminator();
            if (isa<ReturnInst>(T)) {
                IRBuilder<> B(T);
                if (Masked && !R.Scalar) {
                    B.CreateStore(B.getInt8(1), slotAddr(ExitedArr, I8, R.Lin, B));
                    B.CreateStore(B.getInt8(1), AnyExited);
                }
                B.CreateBr(R.LatchX);
                T->eraseFromParent();
                continue;
            }
            for (unsigned s = 0; s < T->getNumSuccessors(); ++s) {
                BasicBlock* Succ = T->getSuccessor(s);
                auto It = BarrierId.find(Succ);
                if (It == BarrierId.end()) continue;
                // one block per exit edge
                BasicBlock* X = BasicBlock::Create(Ctx, "cbs.exit" + std::to_string(It->second), &F);
                IRBuilder<> B(X);
                if (R.Exits.size() > 1) {
                    Value* Id = B.getInt32(It->second);
                    if (Checked && !R.Scalar) {
                        // Every live thread must leave by the same barrier.
                        Value* Old = B.CreateLoad(I32, NextId);
                        Value* Bad = B.CreateAnd(B.CreateICmpNE(Old, B.getInt32(RetId)), B.CreateICmpNE(Old, Id));
                        BasicBlock* Fail = BasicBlock::Create(Ctx, "cbs.diverged", &F);
                        BasicBlock* Ok = BasicBlock::Create(Ctx, "cbs.agreed", &F);
                        B.CreateCondBr(Bad, Fail, Ok);
                        IRBuilder<> FB(Fail);
                        FB.CreateCall(DivergedFn, {FB.getInt32(R.Id), Old, Id});
                        FB.CreateUnreachable();
                        B.SetInsertPoint(Ok);
                        R.ExitBlocks.push_back(Fail);
                        R.ExitBlocks.push_back(Ok);
                    }
                    B.CreateStore(Id, NextId);
                }
                B.CreateBr(R.LatchX);
                R.ExitBlocks.push_back(X);
                T->setSuccessor(s, X);
            }
        }
        BasicBlock* Start = cast<BasicBlock>(R.VMap[R.Start]);
        IRBuilder<> B(R.Load);
        if (Masked && !R.Scalar && R.Id != 0) {
            // Threads that returned count as arrived: the loop skips them.
            Value* Gone = B.CreateAnd(B.CreateICmpNE(B.CreateLoad(I8, AnyExited), B.getInt8(0)),
                                      B.CreateICmpNE(B.CreateLoad(I8, slotAddr(ExitedArr, I8, R.Lin, B)), B.getInt8(0)));
            B.CreateCondBr(Gone, R.LatchX, Start);
        } else {
            B.CreateBr(Start);
        }
        if (R.Narrow) cast<BranchInst>(Start->getTerminator())->setCondition(ConstantInt::getTrue(Ctx));
    }
}

Value* Transformer::slotFor(Instruction* Orig) {
    if (Value* A = Slots.lookup(Orig)) return A;
    Type* Ty = Orig->getType();
    Value* A = scratchArray(DL.getTypeAllocSize(Ty), DL.getABITypeAlign(Ty), Orig->getName() + ".cbs.slot");
    Slots[Orig] = A;
    if (verbose()) errs() << "vokcu-cbs:   per-thread array for" << *Orig << (Divergent.count(Orig) ? " [divergent]\n" : " [uniform]\n");
    // Every copy of Orig stores its thread's value (a value kept once: in element 0).
    const bool Once = uniformScalar(Orig);
    for (Region& R : Regions) {
        Value* CV = R.VMap.lookup(Orig);
        if (!CV) continue;
        auto* CI = cast<Instruction>(CV);
        IRBuilder<> B(CI->getParent(), isa<PHINode>(CI) ? CI->getParent()->getFirstInsertionPt() : std::next(CI->getIterator()));
        B.CreateStore(CI, slotAddr(A, Ty, Once ? B.getInt32(0) : R.Lin, B));
    }
    return A;
}

// Cheap arithmetic on thread indices and block constants is recomputed where it is used.
bool Transformer::rematerialisable(Instruction* I, unsigned Depth) {
    if (Depth > 6) return false;
    if (I->getParent() == CbsEntry || isPlaceholder(I) || I == LinOrig) return true;
    if (!(isa<BinaryOperator>(I) || isa<CastInst>(I) || isa<GetElementPtrInst>(I) || isa<CmpInst>(I) || isa<SelectInst>(I)))
        return false;
    if (I->mayHaveSideEffects() || I->mayReadFromMemory()) return false;
    if (auto* BO = dyn_cast<BinaryOperator>(I))
        if (BO->getOpcode() == Instruction::SDiv || BO->getOpcode() == Instruction::UDiv ||
            BO->getOpcode() == Instruction::SRem || BO->getOpcode() == Instruction::URem) {
            auto* C = dyn_cast<ConstantInt>(BO->getOperand(1));
            if (!C || C->isZero() || C->isMinusOne()) return false;  // may trap: stays where the thread computed it
        }
    for (Value* Op : I->operands())
        if (auto* OI = dyn_cast<Instruction>(Op))
            if (!rematerialisable(OI, Depth + 1)) return false;
    return true;
}

// The value of original instruction Orig for the running thread of region R, at InsertBefore.
Value* Transformer::resolve(Instruction* Orig, Region& R, Instruction* InsertBefore, unsigned Depth) {
    if (Orig == Placeholder[0]) return R.Tx;
    if (Orig == Placeholder[1]) return R.Ty;
    if (Orig == Placeholder[2]) return R.Tz;
    if (Orig == LinOrig) return R.Lin;
    if (Orig->getParent() == CbsEntry) return Orig;
    if (Depth > 0 || rematerialisable(Orig, 0)) {
        Instruction* C = Orig->clone();
        C->insertBefore(InsertBefore);
        for (unsigned i = 0; i < C->getNumOperands(); ++i)
            if (auto* OI = dyn_cast<Instruction>(C->getOperand(i))) C->setOperand(i, resolve(OI, R, C, Depth + 1));
        ++RematCount;
        return C;
    }
    IRBuilder<> B(InsertBefore);
    if (auto It = OperandCopies.find(Orig); It != OperandCopies.end() && It->second.second == R.Id)
        return B.CreateLoad(Orig->getType(), slotAddr(It->second.first, Orig->getType(), R.Lin, B), Orig->getName() + ".cbs.op");
    Value* A = slotFor(Orig);
    return B.CreateLoad(Orig->getType(), slotAddr(A, Orig->getType(), uniformScalar(Orig) ? B.getInt32(0) : R.Lin, B),
                        Orig->getName() + ".cbs.ld");
}

// A thread-independent value, before region R's loops (thread 0's copy: all threads hold the same).
Value* Transformer::resolveAtThread0(Value* V, Region& R, Instruction* InsertBefore, unsigned Depth) {
    auto* I = dyn_cast<Instruction>(V);
    if (!I || I->getParent() == CbsEntry) return V;
    if (isPlaceholder(I) || I == LinOrig) return ConstantInt::get(I->getType(), 0);
    if (Depth < 6 && rematerialisable(I, 0)) {
        Instruction* C = I->clone();
        C->insertBefore(InsertBefore);
        for (unsigned k = 0; k < C->getNumOperands(); ++k)
            if (isa<Instruction>(C->getOperand(k))) C->setOperand(k, resolveAtThread0(C->getOperand(k), R, C, Depth + 1));
        return C;
    }
    Value* A = slotFor(I);
    IRBuilder<> B(InsertBefore);
    return B.CreateLoad(I->getType(), slotAddr(A, I->getType(), B.getInt32(0), B), I->getName() + ".cbs.t0");
}

// Values that cross from one region (or loop iteration) into another.
void Transformer::fixCrossRegionValuesAndLanes() {
    fixCrossRegionValues();
    for (Region& R : Regions) splitWarpLane(R);
}

void Transformer::fixCrossRegionValues() {
    DominatorTree DT(F);
    DenseSet<BasicBlock*> OrigBlocks;
    for (Region& R : Regions) OrigBlocks.insert(R.Blocks.begin(), R.Blocks.end());
    for (auto& KV : BarrierId) OrigBlocks.insert(KV.first);
    struct Fix {
        Instruction* User;
        unsigned OpNo;
        Instruction* Orig;
        Region* R;
    };
    std::vector<Fix> Fixes;
    for (Region& R : Regions) {
        SmallVector<BasicBlock*, 16> Scan{R.Pre, R.PreN};
        for (BasicBlock* OB : R.Blocks) Scan.push_back(cast<BasicBlock>(R.VMap[OB]));
        Scan.append(R.ExitBlocks.begin(), R.ExitBlocks.end());
        for (BasicBlock* C : Scan)
            for (Instruction& I : *C)
                for (unsigned i = 0; i < I.getNumOperands(); ++i) {
                    auto* Op = dyn_cast<Instruction>(I.getOperand(i));
                    if (!Op) continue;
                    Instruction* Orig = nullptr;
                    if (OrigBlocks.count(Op->getParent())) {
                        Orig = Op;  // not copied into this region
                    } else if (auto It = CloneOrigin.find(Op);
                               It != CloneOrigin.end() && It->second.second == &R && It->second.first != Op) {
                        if (!DT.dominates(Op, I.getOperandUse(i))) Orig = It->second.first;  // a loop phi seen from the latch
                    }
                    if (Orig) Fixes.push_back({&I, i, Orig, &R});
                }
    }
    for (Fix& X : Fixes) {
        Instruction* At = X.User;
        if (auto* PN = dyn_cast<PHINode>(X.User)) At = PN->getIncomingBlock(X.OpNo)->getTerminator();
        // before the thread loops only thread-independent values are used: thread 0's copy
        const bool Before = X.User->getParent() == X.R->Pre || X.User->getParent() == X.R->PreN;
        X.User->setOperand(X.OpNo, Before ? resolveAtThread0(X.Orig, *X.R, At, 0) : resolve(X.Orig, *X.R, At, 0));
    }
}

// Between two barriers CUDA orders nothing between the threads of a block (a race is undefined
// behaviour), so the x loop is marked parallel: the vectoriser needs no dependence proof and no
// run-time alias checks. Not where the threads may talk within the region: volatile or atomic
// accesses, calls, or the exit checks of checked builds.
void Transformer::markParallel() {
    for (Region& R : Regions) {
        SmallVector<BasicBlock*, 32> Body{R.Hx, R.Load, R.LatchX};
        for (BasicBlock* BB : R.Blocks) Body.push_back(cast<BasicBlock>(R.VMap[BB]));
        Body.append(R.ExitBlocks.begin(), R.ExitBlocks.end());
        bool Ok = !(Checked && R.Exits.size() > 1);
        for (BasicBlock* BB : Body)
            for (Instruction& I : *BB) {
                if (auto* CB = dyn_cast<CallBase>(&I); CB && !isa<IntrinsicInst>(CB)) Ok = false;
                if (auto* L = dyn_cast<LoadInst>(&I); L && (L->isVolatile() || L->isAtomic())) Ok = false;
                if (auto* S = dyn_cast<StoreInst>(&I); S && (S->isVolatile() || S->isAtomic())) Ok = false;
                if (isa<AtomicRMWInst>(I) || isa<AtomicCmpXchgInst>(I) || isa<FenceInst>(I)) Ok = false;
            }
        if (!Ok) continue;
        MDNode* Group = MDNode::getDistinct(Ctx, {});
        for (BasicBlock* BB : Body)
            for (Instruction& I : *BB)
                if (I.mayReadOrWriteMemory()) I.setMetadata(LLVMContext::MD_access_group, Group);
        MDNode* Par = MDNode::get(Ctx, {MDString::get(Ctx, "llvm.loop.parallel_accesses"), Group});
        MDNode* Id = MDNode::getDistinct(Ctx, {nullptr, Par});
        Id->replaceOperandWith(0, Id);
        R.LatchX->getTerminator()->setMetadata(LLVMContext::MD_loop, Id);
        ++ParallelLoops;
    }
}

// Shared memory: a block's __shared__ variables (thread_local, one per block in flight) and its
// dynamic shared memory.
bool Transformer::sharedMemory(Value* P) {
    if (!DynamicSharedKnown) {
        for (Instruction& I : *CbsEntry)
            if (auto* CB = dyn_cast<CallInst>(&I))
                if (Function* Callee = CB->getCalledFunction())
                    if (classifyCall(Callee->getName(), demangle(Callee->getName().str())) == CallKind::BlockConstant &&
                        CB->getType()->isPointerTy())
                        DynamicShared.insert(CB);
        DynamicSharedKnown = true;
    }
    Value* Base = getUnderlyingObject(P, 0);
    if (auto* G = dyn_cast<GlobalVariable>(Base)) return G->isThreadLocal() && G->getName() != "vokcuemu_thread";
    return DynamicShared.count(Base) != 0;
}

// A block's threads run one after another on one host thread, and no other host thread sees its
// shared memory: an atomic there needs no atomicity. Plain loads and stores let the loops keep
// the counts in registers and caches. Done after the parallel marking, which leaves the regions
// with atomics out, since threads of one region may update the same element.
void Transformer::demoteSharedAtomics() {
    SmallVector<Instruction*, 16> Work;
    for (BasicBlock& BB : F)
        for (Instruction& I : BB) {
            Value* P = nullptr;
            if (auto* R = dyn_cast<AtomicRMWInst>(&I)) P = R->getPointerOperand();
            if (auto* X = dyn_cast<AtomicCmpXchgInst>(&I)) P = X->getPointerOperand();
            if (auto* L = dyn_cast<LoadInst>(&I); L && L->isAtomic() && !L->isVolatile()) P = L->getPointerOperand();
            if (auto* S = dyn_cast<StoreInst>(&I); S && S->isAtomic() && !S->isVolatile()) P = S->getPointerOperand();
            if (P != nullptr && sharedMemory(P)) Work.push_back(&I);
        }
    for (Instruction* I : Work) {
        IRBuilder<> B(I);
        if (auto* L = dyn_cast<LoadInst>(I)) {
            L->setAtomic(AtomicOrdering::NotAtomic);
        } else if (auto* S = dyn_cast<StoreInst>(I)) {
            S->setAtomic(AtomicOrdering::NotAtomic);
        } else if (auto* R = dyn_cast<AtomicRMWInst>(I)) {
            Value* Old = B.CreateAlignedLoad(R->getType(), R->getPointerOperand(), R->getAlign());
            Value* V = R->getValOperand();
            Value* New = nullptr;
            switch (R->getOperation()) {
            case AtomicRMWInst::Xchg: New = V; break;
            case AtomicRMWInst::Add: New = B.CreateAdd(Old, V); break;
            case AtomicRMWInst::Sub: New = B.CreateSub(Old, V); break;
            case AtomicRMWInst::And: New = B.CreateAnd(Old, V); break;
            case AtomicRMWInst::Or: New = B.CreateOr(Old, V); break;
            case AtomicRMWInst::Xor: New = B.CreateXor(Old, V); break;
            case AtomicRMWInst::Max: New = B.CreateSelect(B.CreateICmpSGT(Old, V), Old, V); break;
            case AtomicRMWInst::Min: New = B.CreateSelect(B.CreateICmpSLT(Old, V), Old, V); break;
            case AtomicRMWInst::UMax: New = B.CreateSelect(B.CreateICmpUGT(Old, V), Old, V); break;
            case AtomicRMWInst::UMin: New = B.CreateSelect(B.CreateICmpULT(Old, V), Old, V); break;
            case AtomicRMWInst::FAdd: New = B.CreateFAdd(Old, V); break;
            case AtomicRMWInst::FSub: New = B.CreateFSub(Old, V); break;
            default: continue;  // kept atomic
            }
            B.CreateAlignedStore(New, R->getPointerOperand(), R->getAlign());
            R->replaceAllUsesWith(Old);
            R->eraseFromParent();
        } else if (auto* X = dyn_cast<AtomicCmpXchgInst>(I)) {
            Type* T = X->getNewValOperand()->getType();
            Value* Old = B.CreateAlignedLoad(T, X->getPointerOperand(), X->getAlign());
            Value* Eq = B.CreateICmpEQ(Old, X->getCompareOperand());
            B.CreateAlignedStore(B.CreateSelect(Eq, X->getNewValOperand(), Old), X->getPointerOperand(), X->getAlign());
            Value* Pair = B.CreateInsertValue(B.CreateInsertValue(UndefValue::get(X->getType()), Old, 0), Eq, 1);
            X->replaceAllUsesWith(Pair);
            X->eraseFromParent();
        }
        ++DemotedAtomics;
    }
}

// Blocks of one dimension and whole warps run W's warp-major loops instead.
void Transformer::dispatchToWarpMajor(Function* W) {
    Instruction* T = CbsEntry->getTerminator();
    BasicBlock* Rest = CbsEntry->splitBasicBlock(T, "cbs.block.major");
    IRBuilder<> B(CbsEntry->getTerminator());
    Value* Whole = B.CreateICmpEQ(B.CreateAnd(FieldVal[BDX], B.getInt32(31)), B.getInt32(0));
    Value* Flat = B.CreateAnd(B.CreateICmpEQ(FieldVal[BDY], B.getInt32(1)), B.CreateICmpEQ(FieldVal[BDZ], B.getInt32(1)));
    BasicBlock* Call = BasicBlock::Create(Ctx, "cbs.warp.major", &F);
    B.CreateCondBr(B.CreateAnd(Whole, Flat), Call, Rest);
    CbsEntry->getTerminator()->eraseFromParent();
    IRBuilder<> CB(Call);
    SmallVector<Value*, 1> Args;
    for (Argument& A : F.args()) Args.push_back(&A);
    CallInst* C = CB.CreateCall(W, Args);
    // a call that could be inlined needs a location where the function has debug information
    if (DISubprogram* SP = F.getSubprogram()) C->setDebugLoc(DILocation::get(Ctx, SP->getLine(), 0, SP));
    CB.CreateRet(C);
}

// The original body is unreachable now; the scratch memory gets its size.
void Transformer::finish() {
    SmallVector<BasicBlock*, 32> Dead;
    DenseSet<BasicBlock*> Seen;
    for (Region& R : Regions)
        for (BasicBlock* BB : R.Blocks)
            if (Seen.insert(BB).second) Dead.push_back(BB);
    for (auto& KV : BarrierId) Dead.push_back(KV.first);
    for (BasicBlock* BB : Dead) BB->dropAllReferences();
    for (BasicBlock* BB : Dead) BB->eraseFromParent();
    for (int d = 0; d < 3; ++d)
        if (Placeholder[d]->use_empty()) Placeholder[d]->eraseFromParent();
    if (ScratchBytes == 0) {
        Scratch->eraseFromParent();
    } else {
        Scratch->setArgOperand(0, ConstantInt::get(I64, ScratchBytes));
        Scratch->addRetAttr(Attribute::getWithAlignment(Ctx, Align(64)));
        Scratch->addDereferenceableRetAttr(ScratchBytes);
    }
}

}  // namespace vokcu_cbs
