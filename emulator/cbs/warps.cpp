// Warp collectives under a branch that whole warps take together, as in "if (warp == 0)": the
// collectives become meeting points of the whole block, so every thread must reach each of them
// once. The threads that skip the branch go from one collective to the next with an operand of
// zero, which no lane of another warp reads, and leave the last one for where the branch joins;
// the code between the collectives stays under the branch.
#include "cbs.hpp"

#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/PostDominators.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/Transforms/Utils/BasicBlockUtils.h"
#include "llvm/Transforms/Utils/Local.h"

#include <algorithm>

using namespace llvm;

namespace vokcu_cbs {

namespace {

bool multipleOf32(const APInt& C) { return (C.getZExtValue() & 31u) == 0; }

}  // namespace

// Whether V is the same for the 32 threads of a warp: block constants, and threadIdx.x divided
// by, shifted past or compared with multiples of 32. UsesTx: whether it depends on threadIdx.x,
// which is warp-uniform so only in blocks whose x size is a multiple of 32 or that are 1-D.
bool Transformer::warpUniform(Value* V, bool& UsesTx, unsigned Depth) {
    if (isa<Constant>(V) || isa<Argument>(V)) return true;
    auto* I = dyn_cast<Instruction>(V);
    if (I == nullptr || Depth > 8) return false;
    if (I->getParent() == CbsEntry) return !isPlaceholder(I);
    auto isTx = [&](Value* X) {
        if (auto* C = dyn_cast<CastInst>(X); C && (isa<ZExtInst>(C) || isa<SExtInst>(C))) X = C->getOperand(0);
        return X == Placeholder[0];
    };
    auto constOp = [&](unsigned k) { return dyn_cast<ConstantInt>(I->getOperand(k)); };
    if (auto* BO = dyn_cast<BinaryOperator>(I); BO && isTx(BO->getOperand(0))) {
        const ConstantInt* C = constOp(1);
        if (C == nullptr) return false;
        bool Ok = false;
        if (BO->getOpcode() == Instruction::LShr || BO->getOpcode() == Instruction::AShr) Ok = C->getZExtValue() >= 5;
        if (BO->getOpcode() == Instruction::UDiv || BO->getOpcode() == Instruction::SDiv)
            Ok = !C->isZero() && multipleOf32(C->getValue());
        if (BO->getOpcode() == Instruction::And) Ok = (C->getZExtValue() & 31u) == 0;
        UsesTx |= Ok;
        return Ok;
    }
    if (auto* Cmp = dyn_cast<ICmpInst>(I); Cmp && (isTx(Cmp->getOperand(0)) || isTx(Cmp->getOperand(1)))) {
        Value* A = Cmp->getOperand(0);
        ICmpInst::Predicate P = Cmp->getPredicate();
        const ConstantInt* C = dyn_cast<ConstantInt>(Cmp->getOperand(1));
        if (!isTx(A)) {
            C = dyn_cast<ConstantInt>(A);
            P = ICmpInst::getSwappedPredicate(P);
        }
        if (C == nullptr) return false;
        bool Ok = false;
        // x < 32k and x >= 32k; x <= 32k - 1 and x > 32k - 1
        if (P == ICmpInst::ICMP_ULT || P == ICmpInst::ICMP_UGE || P == ICmpInst::ICMP_SLT || P == ICmpInst::ICMP_SGE)
            Ok = multipleOf32(C->getValue());
        if (P == ICmpInst::ICMP_ULE || P == ICmpInst::ICMP_UGT || P == ICmpInst::ICMP_SLE || P == ICmpInst::ICMP_SGT)
            Ok = ((C->getZExtValue() + 1) & 31u) == 0;
        UsesTx |= Ok;
        return Ok;
    }
    if (!(isa<BinaryOperator>(I) || isa<CastInst>(I) || isa<CmpInst>(I) || isa<SelectInst>(I))) return false;
    for (Value* Op : I->operands())
        if (!warpUniform(Op, UsesTx, Depth + 1)) return false;
    return true;
}

// Blocks run compiled only where threadIdx.x is warp-uniform as the branches above assume: 1-D,
// or with an x size that is a multiple of 32; others return 0 at once, and the fibers run them.
void Transformer::guardWarpShape() {
    if (!NeedWarpShape) return;
    BasicBlock* No = BasicBlock::Create(Ctx, "cbs.shape.fibers", &F);
    ReturnInst::Create(Ctx, ConstantInt::get(F.getReturnType(), 0), No);
    Instruction* Old = CbsEntry->getTerminator();
    IRBuilder<> B(Old);
    Value* Whole = B.CreateICmpEQ(B.CreateAnd(FieldVal[BDX], B.getInt32(31)), B.getInt32(0));
    Value* Flat = B.CreateAnd(B.CreateICmpEQ(FieldVal[BDY], B.getInt32(1)), B.CreateICmpEQ(FieldVal[BDZ], B.getInt32(1)));
    BranchInst::Create(OrigEntry, No, B.CreateOr(Whole, Flat, "cbs.warp.shape"), CbsEntry);
    Old->eraseFromParent();
}

// The branch "if (c) { ... }" of one arm, c warp-uniform but not block-uniform, whose arm holds
// the warp collective X once (not in a loop of its own) and no barrier or return: every
// collective of the arm is passed to by the threads that skip it. Repeats until no such branch
// is left; a collective under other thread-dependent control flow is refused later.
void Transformer::predicateWarpBranches() {
    DenseSet<CallInst*> WarpCalls;
    DenseSet<CallInst*> BlockBarriers;
    for (const BarrierCall& Bc : Barriers) (Bc.warpOp >= 0 ? WarpCalls : BlockBarriers).insert(Bc.call);
    if (WarpCalls.empty()) return;
    for (unsigned Round = 0; Round < 16; ++Round) {
        DominatorTree DT(F);
        PostDominatorTree PDT(F);
        LoopInfo LI(DT);
        bool Changed = false;
        for (CallInst* X : WarpCalls) {
            BasicBlock* XB = X->getParent();
            // The nearest branch that X depends on.
            BasicBlock* Bb = nullptr;
            for (DomTreeNode* N = DT.getNode(XB)->getIDom(); N && N->getBlock() != CbsEntry; N = N->getIDom()) {
                BasicBlock* D = N->getBlock();
                if (!PDT.dominates(XB, D)) {
                    Bb = D;
                    break;
                }
            }
            if (Bb == nullptr) continue;
            auto* Br = dyn_cast<BranchInst>(Bb->getTerminator());
            if (Br == nullptr || !Br->isConditional()) continue;
            DomTreeNode* PN = PDT.getNode(Bb);
            BasicBlock* J = PN && PN->getIDom() ? PN->getIDom()->getBlock() : nullptr;
            if (J == nullptr) continue;
            const unsigned Skip = Br->getSuccessor(0) == J ? 0 : Br->getSuccessor(1) == J ? 1 : 2;
            if (Skip == 2 || Br->getSuccessor(0) == Br->getSuccessor(1)) continue;
            bool UsesTx = false;
            if (!warpUniform(Br->getCondition(), UsesTx, 0) || !UsesTx) continue;
            BasicBlock* T = Br->getSuccessor(1 - Skip);
            // The arm: from T to J, entered at T only, without barriers, returns or loops around
            // its collectives.
            SmallVector<BasicBlock*, 16> Arm;
            DenseSet<BasicBlock*> InArm;
            SmallVector<BasicBlock*, 16> W{T};
            bool Ok = true;
            while (!W.empty() && Ok) {
                BasicBlock* B = W.pop_back_val();
                if (B == J || !InArm.insert(B).second) continue;
                Arm.push_back(B);
                if (!DT.dominates(T, B) || !isa<BranchInst>(B->getTerminator())) Ok = false;
                for (Instruction& I : *B)
                    if (auto* CB = dyn_cast<CallInst>(&I); CB && BlockBarriers.count(CB)) Ok = false;
                W.append(succ_begin(B), succ_end(B));
            }
            SmallVector<CallInst*, 8> Xs;
            for (BasicBlock* B : Arm)
                for (Instruction& I : *B)
                    if (auto* CB = dyn_cast<CallInst>(&I); CB && WarpCalls.count(CB)) {
                        if (!PDT.dominates(B, T) || LI.getLoopFor(B) != LI.getLoopFor(Bb)) Ok = false;
                        Xs.push_back(CB);
                    }
            if (!Ok || Xs.empty()) continue;
            std::sort(Xs.begin(), Xs.end(), [&](CallInst* A, CallInst* B) {
                return A->getParent() == B->getParent() ? A->comesBefore(B) : DT.dominates(A->getParent(), B->getParent());
            });
            // Each collective in a block of its own, [X; branch], and the skipping threads'
            // path through them.
            Value* Cond = Br->getCondition();
            BasicBlock* From = Bb;  // the skipping threads' block before the next collective
            for (CallInst* C : Xs) {
                BasicBlock* Before = C->getParent();
                BasicBlock* XC = Before->splitBasicBlock(C, "cbs.wpoint");
                BasicBlock* After = XC->splitBasicBlock(C->getNextNode(), "cbs.wafter");
                InArm.insert(XC);
                InArm.insert(After);
                IRBuilder<> B(XC, XC->begin());
                for (unsigned k : {2u, 3u}) {
                    auto* Op = dyn_cast<Instruction>(C->getArgOperand(k));
                    if (Op == nullptr || !InArm.count(Op->getParent())) continue;
                    PHINode* P = B.CreatePHI(Op->getType(), 2, "cbs.woperand");
                    P->addIncoming(Op, Before);
                    P->addIncoming(Constant::getNullValue(Op->getType()), From);
                    C->setArgOperand(k, P);
                    if (k == 2) ArmOperands[P] = Before;
                }
                if (From == Bb)
                    Br->setSuccessor(Skip, XC);
                else
                    cast<BranchInst>(From->getTerminator())->setSuccessor(Skip, XC);
                XC->getTerminator()->eraseFromParent();
                BranchInst::Create(Skip == 0 ? J : After, Skip == 0 ? After : J, Cond, XC);
                for (PHINode& JP : J->phis()) JP.replaceIncomingBlockWith(From, XC);
                From = XC;
                Changed = true;
            }
            // Values of the arm used where the arm no longer dominates go through memory.
            DominatorTree DT2(F);
            SmallVector<Instruction*, 16> Demote;
            for (BasicBlock* B : InArm)
                for (Instruction& I : *B)
                    for (Use& U : I.uses())
                        if (!DT2.dominates(&I, U)) {
                            Demote.push_back(&I);
                            break;
                        }
            Instruction* AllocaAt = &*OrigEntry->getFirstInsertionPt();
            for (Instruction* I : Demote) {
                if (auto* P = dyn_cast<PHINode>(I)) DemotePHIToStack(P, AllocaAt);
                else DemoteRegToStack(*I, false, AllocaAt);
            }
            NeedWarpShape |= UsesTx;
            ++PredicatedBranches;
            break;  // the trees are stale
        }
        if (!Changed) break;
    }
}

}  // namespace vokcu_cbs

namespace vokcu_cbs {

// Warp-synchronous code over volatile shared memory ("if (tid < 32) { s[tid] += s[tid + 16];
// s[tid] += s[tid + 8]; ... }"), which counts on a warp running each statement together: every
// lane's volatile loads before any lane's volatile store, and the store before the next
// statement's loads. A meeting point of the warp before and after each such store makes the
// loops run it so. Only where the store runs under branches that whole warps take together, or
// in the arm of a branch on the lane that holds one such statement and joins at once
// ("if (lane >= 2) s[i] = s[i - 2] + s[i];"): its store then gets an arm of its own behind the
// meeting point, under the same condition. Elsewhere (other branches on the lane, loops) the
// loops run the lanes one after another as before.
void Transformer::insertLockstepPoints() {
    auto* Fn = dyn_cast<Function>(
        M.getOrInsertFunction("vokcuemu_cbs_lockstep", FunctionType::get(I64, {I32, I32, I64, I32, I32}, false))
            .getCallee());
    if (Fn == nullptr) return;
    auto volatileShared = [&](Instruction& I, bool Store) {
        if (auto* S = dyn_cast<StoreInst>(&I); S && Store) return S->isVolatile() && sharedMemory(S->getPointerOperand());
        if (auto* L = dyn_cast<LoadInst>(&I); L && !Store) return L->isVolatile() && sharedMemory(L->getPointerOperand());
        return false;
    };
    // Blocks under a branch whose condition may differ within a warp: reached from it before
    // the branches join.
    auto lanewise = [&](DenseSet<BasicBlock*>& Lanewise, SmallVectorImpl<BasicBlock*>* Arms) {
        PostDominatorTree PDT(F);
        for (BasicBlock& BB : F) {
            auto* Br = dyn_cast<BranchInst>(BB.getTerminator());
            Value* Cond = Br && Br->isConditional() ? Br->getCondition() : nullptr;
            if (auto* Sw = dyn_cast<SwitchInst>(BB.getTerminator())) Cond = Sw->getCondition();
            bool UsesTx = false;
            if (Cond == nullptr || warpUniform(Cond, UsesTx, 0)) continue;
            DomTreeNode* N = PDT.getNode(&BB);
            BasicBlock* Join = N && N->getIDom() ? N->getIDom()->getBlock() : nullptr;
            SmallVector<BasicBlock*, 16> W(succ_begin(&BB), succ_end(&BB));
            while (!W.empty()) {
                BasicBlock* X = W.pop_back_val();
                if (X == Join || !Lanewise.insert(X).second) continue;
                W.append(succ_begin(X), succ_end(X));
            }
            if (Arms && Br) Arms->push_back(&BB);
        }
    };
    DenseSet<BasicBlock*> Before;
    SmallVector<BasicBlock*, 8> Roots;  // blocks that branch on the lane
    lanewise(Before, &Roots);
    SmallVector<Instruction*, 16> Points;  // a meeting point before each
    // Arms of one statement each, nested under branches on the lane that all leave to one join
    // ("if (lane >= 1) { s; if (lane >= 2) { s; ... } }", as the optimiser threads a run of
    // "if (lane >= k) s;"), become a run: the arm's loads, a meeting point, its store under the
    // same condition, a meeting point, the next arm under the conditions so far.
    struct Arm {
        BasicBlock* B;
        StoreInst* S;
    };
    bool Restructured = false;
    for (BasicBlock* R : Roots) {
        if (Before.count(R) || R == CbsEntry) continue;
        auto* Br = cast<BranchInst>(R->getTerminator());
        SmallVector<Arm, 8> Chain;
        BasicBlock* Join = nullptr;
        for (unsigned k = 0; k < 2 && Chain.empty(); ++k) {
            BasicBlock* A = Br->getSuccessor(k);
            Join = Br->getSuccessor(1 - k);
            if (isa<PHINode>(Join->front()) || A == Join) continue;
            for (BasicBlock* Cur = A; Cur != nullptr;) {
                StoreInst* S = nullptr;
                bool Plain = Cur->getSinglePredecessor() != nullptr;
                for (Instruction& I : *Cur) {
                    if (volatileShared(I, true) && S == nullptr) S = cast<StoreInst>(&I);
                    else if ((!isa<LoadInst>(I) && I.mayWriteToMemory()) || (isa<CallBase>(I) && !isa<IntrinsicInst>(I)) ||
                             (S && I.mayReadFromMemory()))
                        Plain = false;  // (a volatile load counts as a write for LLVM)
                }
                auto* T = dyn_cast<BranchInst>(Cur->getTerminator());
                if (S == nullptr || !Plain || T == nullptr) {
                    Chain.clear();
                    break;
                }
                Chain.push_back({Cur, S});
                BasicBlock* Next = nullptr;
                if (T->isConditional() && (T->getSuccessor(0) == Join || T->getSuccessor(1) == Join))
                    Next = T->getSuccessor(T->getSuccessor(0) == Join ? 1 : 0);
                else if (T->isConditional() || T->getSuccessor(0) != Join) Chain.clear();
                Cur = Next;
            }
        }
        if (Chain.empty()) continue;
        SmallVector<BasicBlock*, 8> StoredBlocks;  // a meeting point after each store, before the next arm
        BasicBlock* Prev = R;  // the block whose branch enters the next arm; a lane that skips it goes on
        Value* Go = nullptr;   // in Prev: whether the lane enters it (R: its own branch)
        for (size_t k = 0; k < Chain.size(); ++k) {
            BasicBlock* A = Chain[k].B;
            BasicBlock* As = A->splitBasicBlock(Chain[k].S, "cbs.lockstep.store");
            BasicBlock* Mid = BasicBlock::Create(Ctx, "cbs.lockstep.loaded", &F, As);
            BasicBlock* Stored = BasicBlock::Create(Ctx, "cbs.lockstep.stored", &F, As->getNextNode());
            A->getTerminator()->setSuccessor(0, Mid);
            if (Go == nullptr) {
                Br->setSuccessor(Br->getSuccessor(0) == A ? 1 : 0, Mid);
            } else {
                BranchInst::Create(A, Mid, Go, Prev);
            }
            PHINode* In = PHINode::Create(Type::getInt1Ty(Ctx), 2, "cbs.lockstep.in", Mid);
            In->addIncoming(ConstantInt::getTrue(Ctx), A);
            In->addIncoming(ConstantInt::getFalse(Ctx), Prev);
            BranchInst::Create(As, Stored, In, Mid);
            // the store's arm leaves to Stored, with whether the lane goes on to the next arm
            auto* T = cast<BranchInst>(As->getTerminator());
            Value* Next = ConstantInt::getFalse(Ctx);
            if (T->isConditional()) {
                Next = T->getSuccessor(0) == Join ? BinaryOperator::CreateNot(T->getCondition(), "", T) : T->getCondition();
            }
            T->eraseFromParent();
            BranchInst::Create(Stored, As);
            PHINode* On = PHINode::Create(Type::getInt1Ty(Ctx), 2, "cbs.lockstep.on", Stored);
            On->addIncoming(Next, As);
            On->addIncoming(ConstantInt::getFalse(Ctx), Mid);
            Points.push_back(Mid->getTerminator());
            StoredBlocks.push_back(Stored);
            Prev = Stored;
            Go = On;
        }
        BranchInst::Create(Join, Prev);
        for (BasicBlock* X : StoredBlocks) Points.push_back(X->getTerminator());
        Restructured = true;
    }
    if (Restructured) {
        // the arms' values used where their arm no longer dominates go through memory
        DominatorTree DT(F);
        SmallVector<Instruction*, 16> Demote;
        for (BasicBlock& BB : F)
            for (Instruction& I : BB)
                if (!isa<AllocaInst>(I) && any_of(I.uses(), [&](Use& U) { return !DT.dominates(&I, U); })) Demote.push_back(&I);
        Instruction* AllocaAt = &*OrigEntry->getFirstInsertionPt();
        for (Instruction* I : Demote) {
            if (auto* P = dyn_cast<PHINode>(I)) DemotePHIToStack(P, AllocaAt);
            else DemoteRegToStack(*I, false, AllocaAt);
        }
    }
    DenseSet<BasicBlock*> Lanewise;
    lanewise(Lanewise, nullptr);
    for (BasicBlock& BB : F) {
        if (&BB == CbsEntry || Lanewise.count(&BB)) continue;
        bool Loaded = true;  // a volatile load since the last point (unknown at a block's start)
        for (Instruction& I : BB) {
            if (volatileShared(I, false)) Loaded = true;
            if (!volatileShared(I, true)) continue;
            if (Loaded) Points.push_back(&I);
            Points.push_back(I.getNextNode());
            Loaded = false;
        }
    }
    for (Instruction* At : Points) {
        IRBuilder<> B(At);
        CallInst* CB = B.CreateCall(Fn, {B.getInt32(0), B.getInt32(~0u), B.getInt64(0), B.getInt32(0), B.getInt32(32)});
        checkWarpCall(CB, "vokcuemu_cbs_lockstep");
        ++LockstepPoints;
    }
    WarpCollectives -= LockstepPoints;  // counted apart
}

}  // namespace vokcu_cbs
