// What the transformation must prove about a kernel body: which values and branches may differ
// between the threads of a block, that every live thread leaves each region by the same barrier,
// and that no loop waits for another thread of the block without a barrier.
#include "cbs.hpp"

#include "llvm/ADT/DepthFirstIterator.h"
#include "llvm/ADT/SetVector.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/PostDominators.h"
#include "llvm/Analysis/ValueTracking.h"
#include "llvm/Demangle/Demangle.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/PatternMatch.h"
#include "llvm/Support/raw_ostream.h"

#include <algorithm>

using namespace llvm;
using namespace llvm::PatternMatch;

namespace vokcu_cbs {

// Thread dependence starts at threadIdx, at loads (except the closure's, the launch's own
// read-only copy of the arguments, and the combined predicates of counting barriers), atomics and
// calls. It spreads through operands, to the phis where a thread-dependent branch joins, and to
// the values that leave a loop with a thread-dependent exit. A branch one of whose sides only
// returns is the early-exit idiom: the threads that go on are the live ones, which the
// exited-thread mask tracks, so what follows on the other side is not marked.
void Transformer::analyseUniformity() {
    DominatorTree DT(F);
    PostDominatorTree PDT(F);
    LoopInfo LI(DT);
    // Blocks from which no barrier can be reached.
    DenseSet<BasicBlock*> ReachesBarrier;
    {
        SmallVector<BasicBlock*, 16> W;
        for (auto& KV : BarrierId) W.push_back(KV.first);
        while (!W.empty()) {
            BasicBlock* X = W.pop_back_val();
            if (!ReachesBarrier.insert(X).second) continue;
            for (BasicBlock* P : predecessors(X)) W.push_back(P);
        }
    }
    SmallVector<Value*, 64> Work;
    auto mark = [&](Value* V) {
        if (Divergent.insert(V).second) Work.push_back(V);
    };
    for (int d = 0; d < 3; ++d) mark(Placeholder[d]);
    for (BasicBlock& BB : F) {
        if (&BB == CbsEntry) continue;
        for (Instruction& I : BB) {
            if (auto* L = dyn_cast<LoadInst>(&I)) {
                if (UniformLoads.count(L)) continue;
                if (auto* A = dyn_cast<Argument>(getUnderlyingObject(L->getPointerOperand()));
                    A && A->onlyReadsMemory() && !L->isVolatile())
                    continue;
            }
            if (isa<LoadInst>(I) || isa<AtomicRMWInst>(I) || isa<AtomicCmpXchgInst>(I) || isa<AllocaInst>(I)) mark(&I);
            if (auto* CB = dyn_cast<CallBase>(&I))
                if (!CB->getType()->isVoidTy() && !isa<IntrinsicInst>(CB)) mark(&I);
        }
    }
    DenseSet<Instruction*> DoneBranches;
    while (!Work.empty()) {
        Value* V = Work.pop_back_val();
        for (User* U : V->users()) {
            auto* I = dyn_cast<Instruction>(U);
            if (I == nullptr) continue;
            if (!I->isTerminator()) {
                mark(I);
                continue;
            }
            if (!isa<BranchInst>(I) && !isa<SwitchInst>(I)) continue;
            if (!DoneBranches.insert(I).second) continue;
            BasicBlock* B = I->getParent();
            DomTreeNode* N = PDT.getNode(B);
            BasicBlock* Join = N && N->getIDom() ? N->getIDom()->getBlock() : nullptr;
            SmallVector<BasicBlock*, 4> Succs(succ_begin(B), succ_end(B));
            unsigned Continuing = 0;
            for (BasicBlock* S : Succs) Continuing += ReachesBarrier.count(S) != 0;
            const bool EarlyExit = Continuing == 1 && Succs.size() > 1;
            // Sync dependence: the blocks run under this branch, and the phis where it joins.
            SmallVector<BasicBlock*, 16> W;
            for (BasicBlock* S : Succs)
                if (!EarlyExit || !ReachesBarrier.count(S)) W.push_back(S);
            DenseSet<BasicBlock*> Seen;
            while (!W.empty()) {
                BasicBlock* X = W.pop_back_val();
                if (!Seen.insert(X).second) continue;
                for (PHINode& PN : X->phis()) mark(&PN);
                if (X == Join) continue;
                DivBlocks.insert(X);
                W.append(succ_begin(X), succ_end(X));
            }
            // Temporal divergence: values of a loop with a thread-dependent exit, used after it.
            if (Loop* L = LI.getLoopFor(B))
                if (L->isLoopExiting(B))
                    for (BasicBlock* LB : L->blocks())
                        for (Instruction& LIn : *LB)
                            for (User* LU : LIn.users())
                                if (auto* UI = dyn_cast<Instruction>(LU))
                                    if (!L->contains(UI)) mark(UI);
        }
    }
}

// PoCL's implicit loop barriers: a loop that contains a barrier and whose control is the same for
// all threads gets a barrier after its header's phis and at the start of each exit. Every thread
// reaches them, so they change nothing a program may observe; they put the loop's control into
// regions of its own, which run once per block instead of once per thread.
void Transformer::insertImplicitBarriers() {
    DominatorTree DT(F);
    LoopInfo LI(DT);
    SetVector<BasicBlock*> Points;
    for (Loop* Top : LI)
        for (Loop* L : depth_first(Top)) {
            bool HasBarrier = false;
            for (BasicBlock* BB : L->blocks()) HasBarrier |= BarrierId.count(BB) != 0;
            if (!HasBarrier || DivBlocks.count(L->getHeader())) continue;
            SmallVector<BasicBlock*, 4> Exiting;
            L->getExitingBlocks(Exiting);
            bool Uniform = true;
            for (BasicBlock* E : Exiting) {
                auto* Br = dyn_cast<BranchInst>(E->getTerminator());
                if (!Br || (Br->isConditional() && Divergent.count(Br->getCondition()))) Uniform = false;
            }
            if (!Uniform) continue;
            Points.insert(L->getHeader());
            SmallVector<BasicBlock*, 4> Exits;
            L->getUniqueExitBlocks(Exits);
            for (BasicBlock* E : Exits)
                if (!DivBlocks.count(E)) Points.insert(E);
        }
    for (BasicBlock* BB : Points) {
        if (BarrierId.count(BB)) continue;
        Instruction* First = BB->getFirstNonPHI();
        if (First == BB->getTerminator() && BB->getTerminator()->getNumSuccessors() == 1 &&
            BarrierId.count(BB->getTerminator()->getSuccessor(0)))
            continue;
        BB->splitBasicBlock(First, "cbs.iafter");
        BasicBlock* Bar = BB->splitBasicBlock(BB->getTerminator(), "cbs.ibarrier");
        BarrierId[Bar] = NextBarrierId++;
        ++ImplicitBarriers;
    }
}

namespace {

// The retry loop of an atomic read-modify-write: compare-exchange against the value last seen,
// which ends by itself (some thread's exchange always succeeds), unlike a wait for a given value.
bool isRetryLoopExchange(const AtomicCmpXchgInst* X, const Loop* L) {
    auto* P = dyn_cast<PHINode>(X->getCompareOperand());
    if (P == nullptr || P->getParent() != L->getHeader()) return false;
    for (unsigned i = 0; i < P->getNumIncomingValues(); ++i) {
        if (!L->contains(P->getIncomingBlock(i))) continue;
        auto* E = dyn_cast<ExtractValueInst>(P->getIncomingValue(i));
        if (E == nullptr || E->getAggregateOperand() != X || E->getIndices()[0] != 0) return false;
    }
    return true;
}

}  // namespace

// A loop without a barrier whose exit waits on an atomic, a volatile read or a read after a fence
// or sleep could only be ended by another thread of the block, which the loops never run in the
// meantime: only fibers can run it. The engine's yield points are removed afterwards.
std::string Transformer::checkSpinLoops() {
    DominatorTree DT(F);
    LoopInfo LI(DT);
    SmallVector<CallInst*, 16> Yields;
    DenseSet<const Loop*> Yielding;
    for (BasicBlock& BB : F)
        for (Instruction& I : BB)
            if (auto* CB = dyn_cast<CallInst>(&I))
                if (Function* Callee = CB->getCalledFunction(); Callee && !Callee->isIntrinsic() && CB != Scratch)
                    if (const std::string Name = demangle(Callee->getName().str());
                        classifyCall(Callee->getName(), Name) == CallKind::YieldPoint) {
                        Yields.push_back(CB);
                        // after an atomic: its own result tells whether it waits; a fence or a sleep
                        // waits for what other threads write
                        if (Name != "vokcuemu::detail::atomic_point()")
                            for (Loop* L = LI.getLoopFor(&BB); L; L = L->getParentLoop()) Yielding.insert(L);
                    }
    for (Loop* Top : LI)
        for (Loop* L : depth_first(Top)) {
            bool HasBarrier = false;
            for (BasicBlock* BB : L->blocks()) HasBarrier |= BarrierId.count(BB) != 0;
            if (HasBarrier) continue;
            SmallVector<BasicBlock*, 4> Exiting;
            L->getExitingBlocks(Exiting);
            SmallVector<Value*, 32> W;
            for (BasicBlock* E : Exiting) {
                Instruction* T = E->getTerminator();
                if (auto* Br = dyn_cast<BranchInst>(T); Br && Br->isConditional()) W.push_back(Br->getCondition());
                if (auto* Sw = dyn_cast<SwitchInst>(T)) W.push_back(Sw->getCondition());
            }
            DenseSet<Value*> Seen;
            while (!W.empty()) {
                Value* V = W.pop_back_val();
                auto* I = dyn_cast<Instruction>(V);
                if (I == nullptr || !Seen.insert(I).second) continue;
                if (Seen.size() > 2000) return "a loop whose exit condition is too involved to analyse";
                if (auto* E = dyn_cast<ExtractValueInst>(I))
                    if (auto* X = dyn_cast<AtomicCmpXchgInst>(E->getAggregateOperand());
                        X && E->getIndices()[0] == 1 && L->contains(X) && isRetryLoopExchange(X, L))
                        continue;
                const char* Why = nullptr;
                if (isa<AtomicRMWInst>(I) || isa<AtomicCmpXchgInst>(I)) Why = "an atomic";
                if (auto* Ld = dyn_cast<LoadInst>(I)) {
                    if (Ld->isAtomic() || Ld->isVolatile()) Why = "an atomic or volatile read";
                    else if (Yielding.count(L)) Why = "a read after a fence or sleep";
                }
                if (auto* CB = dyn_cast<CallBase>(I); CB && !isa<IntrinsicInst>(CB)) Why = "a call's result";
                if (Why != nullptr)
                    return std::string("a loop without a barrier that waits on ") + Why +
                           " (a spin that another thread of the block must end)";
                for (Value* Op : I->operands()) W.push_back(Op);
            }
        }
    for (CallInst* CB : Yields) CB->eraseFromParent();
    return "";
}

// Regions: from the entry or a barrier to the next barriers or returns.
std::string Transformer::formRegions() {
    std::vector<std::pair<unsigned, BasicBlock*>> Starts{{0, OrigEntry}};
    for (auto& KV : BarrierId) Starts.push_back({KV.second, KV.first->getSingleSuccessor()});
    std::sort(Starts.begin(), Starts.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (size_t k = 0; k < Starts.size(); ++k) Regions.emplace_back();
    for (size_t k = 0; k < Starts.size(); ++k) {
        Region& R = Regions[k];
        R.Id = Starts[k].first;
        R.Start = Starts[k].second;
        SmallVector<BasicBlock*, 16> Work{R.Start};
        R.Set.insert(R.Start);
        while (!Work.empty()) {
            BasicBlock* BB = Work.pop_back_val();
            R.Blocks.push_back(BB);
            Instruction* T = BB->getTerminator();
            if (isa<ReturnInst>(T)) R.Exits.insert(RetId);
            if (!isa<ReturnInst>(T) && !isa<BranchInst>(T) && !isa<SwitchInst>(T) && !isa<UnreachableInst>(T))
                return "a terminator other than a branch, a switch or a return";
            for (BasicBlock* S : successors(BB)) {
                if (auto It = BarrierId.find(S); It != BarrierId.end()) {
                    R.Exits.insert(It->second);
                    continue;
                }
                if (R.Set.insert(S).second) Work.push_back(S);
            }
        }
        if (R.Exits.empty()) return "a region that never reaches a barrier or a return";
    }
    for (Region& R : Regions) RegionById[R.Id] = &R;
    return "";
}

// A thread-dependent branch must not lead to different barriers. It may lead to a barrier and a
// return: the threads that return count as arrived at every later barrier, as on a GPU, which
// the exited-thread mask makes so.
std::string Transformer::checkUniformExits() {
    for (Region& R : Regions) {
        DenseMap<BasicBlock*, std::set<unsigned>> Reach;
        for (bool Changed = true; Changed;) {
            Changed = false;
            for (BasicBlock* BB : R.Blocks) {
                std::set<unsigned> S = Reach[BB];
                const size_t Before = S.size();
                if (isa<ReturnInst>(BB->getTerminator())) S.insert(RetId);
                for (BasicBlock* Succ : successors(BB)) {
                    if (auto It = BarrierId.find(Succ); It != BarrierId.end())
                        S.insert(It->second);
                    else
                        S.insert(Reach[Succ].begin(), Reach[Succ].end());
                }
                if (S.size() != Before) {
                    Reach[BB] = S;
                    Changed = true;
                }
            }
        }
        for (BasicBlock* BB : R.Blocks) {
            Instruction* T = BB->getTerminator();
            Value* Cond = nullptr;
            if (auto* Br = dyn_cast<BranchInst>(T); Br && Br->isConditional()) Cond = Br->getCondition();
            if (auto* Sw = dyn_cast<SwitchInst>(T)) Cond = Sw->getCondition();
            if (Cond == nullptr || !Divergent.count(Cond)) continue;
            const std::set<unsigned>& S = Reach[BB];
            const size_t Barriers = S.size() - S.count(RetId);
            if (Barriers > 1) {
                if (verbose()) errs() << "vokcu-cbs:   thread-dependent branch to several barriers:" << *T << "\n";
                for (const BarrierCall& Bc : this->Barriers)
                    if (Bc.warpOp >= 0 && S.count(BarrierId.lookup(Bc.block)))
                        return "a warp collective under thread-dependent control flow";
                return "a barrier under thread-dependent control flow";
            }
            if (Barriers == 1 && S.count(RetId)) Masked = true;
        }
    }
    return "";
}

bool Transformer::uniformScalar(Instruction* Orig) {
    if (HoistedOnce.count(Orig)) return true;
    if (Divergent.count(Orig)) return false;
    for (Region& R : Regions)
        if (R.Set.count(Orig->getParent()) && !R.Scalar) return false;
    return true;
}

// A region whose instructions are all thread-independent and pure runs once (as thread 0); a
// uniform value whose every copy is in such regions is kept once, not per thread. The uniform
// prefix of a region's first block is computed once before its loops, and a region that starts
// with "if (threadIdx.x < U)" and does nothing otherwise runs its x loop over [0, U) only.
void Transformer::classifyRegions() {
    for (Region& R : Regions) {
        bool Scalar = true;
        for (BasicBlock* BB : R.Blocks)
            for (Instruction& I : *BB) {
                if (Divergent.count(&I) || I.mayHaveSideEffects() || I.mayReadFromMemory()) Scalar = false;
                if (auto* Br = dyn_cast<BranchInst>(&I); Br && Br->isConditional() && Divergent.count(Br->getCondition()))
                    Scalar = false;
                if (auto* Sw = dyn_cast<SwitchInst>(&I); Sw && Divergent.count(Sw->getCondition())) Scalar = false;
                if (isa<UnreachableInst>(I)) Scalar = false;
                for (Value* Op : I.operands())
                    if (isPlaceholder(Op)) Scalar = false;
            }
        R.Scalar = Scalar;
    }
    // Regions that share blocks share values: a value copied into a region that runs once and into
    // one that runs per thread would be stored for thread 0 only by the first.
    for (bool Changed = true; Changed;) {
        Changed = false;
        for (Region& A : Regions)
            for (Region& B : Regions)
                if (A.Scalar && !B.Scalar)
                    for (BasicBlock* BB : A.Blocks)
                        if (B.Set.count(BB)) {
                            A.Scalar = false;
                            Changed = true;
                            break;
                        }
    }
    for (Region& R : Regions) ScalarRegions += R.Scalar;
    for (Region& R : Regions) {
        if (R.Scalar) continue;
        for (Instruction& I : *R.Start) {
            if (I.isTerminator() || isa<PHINode>(I) || Divergent.count(&I) || I.mayReadFromMemory() ||
                !isSafeToSpeculativelyExecute(&I))
                continue;
            bool Ok = true;
            for (Value* Op : I.operands())
                if (auto* OI = dyn_cast<Instruction>(Op))
                    if (OI->getParent() != CbsEntry && !(HoistedOnce.count(OI) && HoistedOnce[OI] == &R) &&
                        (R.Set.count(OI->getParent()) || !uniformScalar(OI)))
                        Ok = false;
            if (Ok) HoistedOnce[&I] = &R;
        }
    }
    for (Region& R : Regions) {
        if (R.Scalar || R.Exits.size() != 1) continue;
        auto* Br = dyn_cast<BranchInst>(R.Start->getTerminator());
        if (!Br || !Br->isConditional()) continue;
        auto* Cmp = dyn_cast<ICmpInst>(Br->getCondition());
        if (!Cmp) continue;
        Value *A = Cmp->getOperand(0), *B = Cmp->getOperand(1);
        CmpInst::Predicate P = Cmp->getPredicate();
        // "(x & ~(2^k - 1)) == 0", as the optimiser writes x / 2^k == 0: x < 2^k
        if (auto* And = dyn_cast<BinaryOperator>(A);
            And && And->getOpcode() == Instruction::And && P == CmpInst::ICMP_EQ && match(B, m_Zero())) {
            Value* X = And->getOperand(0);
            if (auto* Z = dyn_cast<ZExtInst>(X)) X = Z->getOperand(0);
            auto* M = dyn_cast<ConstantInt>(And->getOperand(1));
            if (X == Placeholder[0] && M != nullptr) {
                const uint32_t Low = ~static_cast<uint32_t>(M->getZExtValue());
                const uint32_t Mv = static_cast<uint32_t>(M->getZExtValue());
                if (Low != ~0u && (Low & (Low + 1)) == 0) {  // 2^k - 1, the mask's complement within x's 32 bits
                    A = X;
                    B = ConstantInt::get(I32, uint64_t{Low} + 1);
                    P = CmpInst::ICMP_ULT;
                } else if (Mv != 0 && Mv < 1024 && (Mv & (Mv + 1)) == 0) {  // x % 2^k == 0: every 2^k-th x
                    A = X;
                    B = FieldVal[BDX];
                    P = CmpInst::ICMP_ULT;
                    R.NarrowStep = Mv + 1;
                }
            }
        }
        if (B == Placeholder[0]) {
            std::swap(A, B);
            P = CmpInst::getSwappedPredicate(P);
        }
        if (A != Placeholder[0] || Divergent.count(B)) continue;
        if (P != CmpInst::ICMP_ULT && P != CmpInst::ICMP_SLT && P != CmpInst::ICMP_EQ) continue;
        // U: thread 0's copy is read before the loop, so every thread computed it, unconditionally
        if (auto* BI = dyn_cast<Instruction>(B);
            BI && BI->getParent() != CbsEntry && !(HoistedOnce.count(BI) && HoistedOnce[BI] == &R) &&
            (R.Set.count(BI->getParent()) || DivBlocks.count(BI->getParent())))
            continue;
        BasicBlock* Skip = Br->getSuccessor(1);
        const unsigned Exit = *R.Exits.begin();
        auto exitsStraight = [&](BasicBlock* X) {
            if (auto It = BarrierId.find(X); It != BarrierId.end()) return It->second == Exit;
            if (X->size() != 1) return false;
            if (isa<ReturnInst>(X->getTerminator())) return Exit == RetId;
            auto* XB = dyn_cast<BranchInst>(X->getTerminator());
            if (!XB || XB->isConditional()) return false;
            auto It = BarrierId.find(XB->getSuccessor(0));
            return It != BarrierId.end() && It->second == Exit && !isa<PHINode>(XB->getSuccessor(0)->front());
        };
        if (!exitsStraight(Skip) || Br->getSuccessor(0) == Skip) {
            R.NarrowStep = 1;
            continue;
        }
        bool Ok = true;
        for (Instruction& I : *R.Start) {
            if (&I == Br || HoistedOnce.count(&I)) continue;
            if (I.mayHaveSideEffects()) Ok = false;
            // a value used beyond the region must not depend on the threads that skip it, unless
            // it is recomputed where it is used
            for (User* U : I.users())
                if (auto* UI = dyn_cast<Instruction>(U); !UI || (!R.Set.count(UI->getParent()) && !rematerialisable(&I, 0)))
                    Ok = false;
        }
        if (!Ok) {
            R.NarrowStep = 1;
            continue;
        }
        R.Narrow = true;
        R.NarrowPred = P;
        R.NarrowU = B;
        ++NarrowRegions;
    }
    if (verbose())
        for (Region& R : Regions) {
            errs() << "vokcu-cbs:   region " << R.Id << (R.Scalar ? " (once)" : "") << (R.Narrow ? " (narrowed)" : "") << ":";
            for (BasicBlock* BB : R.Blocks) errs() << " " << BB->getName();
            errs() << " ->";
            for (unsigned X : R.Exits) errs() << " " << (X == RetId ? std::string("ret") : std::to_string(X));
            errs() << "\n";
        }
}

}  // namespace vokcu_cbs
