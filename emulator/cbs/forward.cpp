// Shuffles in registers: after the vectoriser and the unroller, a warp-major copy's regions are
// straight vector code over the lanes of one warp, and a shuffle by a distance that is not a
// multiple of the vector width loads its lanes across two vectors that the region before stored.
// Such a load becomes a shuffle of the stored vectors (GVN forwards only a load that one store
// covers), which spares the processor a store-to-load forward it cannot make.
#include "cbs.hpp"

#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/Analysis/MemoryLocation.h"
#include "llvm/Analysis/ValueTracking.h"
#include "llvm/Support/KnownBits.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/PassManager.h"

using namespace llvm;

namespace vokcu_cbs {

namespace {

constexpr unsigned MaxScan = 512;  // instructions looked back from a load

// An address or index as Base + Scale * Var + Off (bytes for an address), so that the lanes of a
// warp, whose indices the unroller wrote as "w | k" in each region anew and the loop versions
// merged in phis, compare by their constant parts.
struct Affine {
    const Value* Base = nullptr;
    const Value* Var = nullptr;
    int64_t Scale = 0;
    int64_t Off = 0;
    int Ext = 0;  // Var as it is (0), zero-extended (1) or sign-extended (2)
    bool sameVar(const Affine& O) const { return Base == O.Base && Var == O.Var && Scale == O.Scale && Ext == O.Ext; }
    bool operator==(const Affine& O) const { return sameVar(O) && Off == O.Off; }
};

Affine indexOf(const Value* V, const DataLayout& DL, const DominatorTree& DT, unsigned Depth) {
    if (const auto* C = dyn_cast<ConstantInt>(V); C && C->getBitWidth() <= 64) return {nullptr, nullptr, 0, C->getSExtValue()};
    const auto* I = dyn_cast<Instruction>(V);
    if (I == nullptr || Depth > 8) return {nullptr, V, 1, 0};
    // x | c without common bits, and x + c that does not wrap in the width it is extended from
    auto constTerm = [&](bool ZeroExtended) -> Affine {
        const auto* C = dyn_cast<ConstantInt>(I->getOperand(1));
        if (C == nullptr) return {nullptr, V, 1, 0};
        Affine A = indexOf(I->getOperand(0), DL, DT, Depth + 1);
        bool Disjoint = false;
        if (I->getOpcode() == Instruction::Or) {
            // the known low zeros of the variable part hold the constant parts, which share no bit
            // (known bits do not look far enough past the phis of loop versions)
            const uint64_t Cv = C->getZExtValue();
            unsigned Zeros = 0;
            if (A.Var != nullptr && A.Off >= 0) Zeros = computeKnownBits(A.Var, DL).countMinTrailingZeros();
            Disjoint = (A.Var != nullptr && Zeros < 64 && A.Off >= 0 && (uint64_t(A.Off) & Cv) == 0 &&
                        (uint64_t(A.Off) | Cv) < (uint64_t{1} << Zeros)) ||
                       haveNoCommonBitsSet(I->getOperand(0), I->getOperand(1), DL);
        }
        const bool NoWrap = I->getOpcode() == Instruction::Add &&
                            (ZeroExtended ? cast<BinaryOperator>(I)->hasNoUnsignedWrap() : cast<BinaryOperator>(I)->hasNoSignedWrap());
        if (!Disjoint && !NoWrap) return {nullptr, V, 1, 0};
        A.Off += ZeroExtended ? static_cast<int64_t>(C->getZExtValue()) : C->getSExtValue();
        return A;
    };
    if (isa<ZExtInst>(I) || isa<SExtInst>(I)) {
        // the variable part is the extension of the narrow one's
        const Value* X = I->getOperand(0);
        const int Ext = isa<ZExtInst>(I) ? 1 : 2;
        Affine A{nullptr, X, 1, 0};
        if (const auto* XB = dyn_cast<BinaryOperator>(X);
            XB && (XB->getOpcode() == Instruction::Or || XB->getOpcode() == Instruction::Add)) {
            I = XB;
            A = constTerm(Ext == 1);
            if (A.Var == V || A.Ext != 0) A = {nullptr, X, 1, 0};
        }
        A.Ext = Ext;
        return A;
    }
    if (I->getOpcode() == Instruction::Or || I->getOpcode() == Instruction::Add) return constTerm(false);
    if (const auto* P = dyn_cast<PHINode>(I)) {
        if (P->getNumIncomingValues() == 0) return {nullptr, V, 1, 0};
        // the same on every edge, of a variable the phi's block sees as every predecessor does
        const Affine A = indexOf(P->getIncomingValue(0), DL, DT, Depth + 1);
        const auto* VarI = dyn_cast_or_null<Instruction>(A.Var);
        if (A.Var == nullptr || (VarI && !DT.properlyDominates(VarI->getParent(), P->getParent()))) return {nullptr, V, 1, 0};
        for (const Value* In : P->incoming_values())
            if (!(indexOf(In, DL, DT, Depth + 1) == A)) return {nullptr, V, 1, 0};
        return A;
    }
    return {nullptr, V, 1, 0};
}

Affine addressOf(const Value* P, const DataLayout& DL, const DominatorTree& DT) {
    const Value* Whole = P->stripPointerCasts();  // an address of no known form stands for itself
    Affine A;
    for (unsigned Depth = 0; Depth < 16; ++Depth) {
        P = P->stripPointerCasts();
        const auto* G = dyn_cast<GEPOperator>(P);
        if (G == nullptr) break;
        APInt C(DL.getIndexTypeSizeInBits(G->getType()), 0);
        if (G->accumulateConstantOffset(DL, C)) {
            A.Off += C.getSExtValue();
        } else {
            if (G->getNumIndices() != 1 || A.Var != nullptr) return {Whole, nullptr, 0, 0};
            const int64_t Size = static_cast<int64_t>(DL.getTypeAllocSize(G->getSourceElementType()));
            Affine I = indexOf(G->idx_begin()->get(), DL, DT, 0);
            A.Var = I.Var;
            A.Ext = I.Ext;
            A.Scale = I.Scale * Size;
            A.Off += I.Off * Size;
        }
        P = G->getPointerOperand();
    }
    A.Base = P;
    return A;
}

// The element of each lane of L, from the stores before it in its block: false when a lane's
// bytes are not all stored whole by one store since nothing else may have written them.
bool lanesFromStores(LoadInst* L, AAResults& AA, const DataLayout& DL, const DominatorTree& DT,
                     SmallVectorImpl<std::pair<Value*, int>>& Lanes) {
    auto* VT = dyn_cast<FixedVectorType>(L->getType());
    if (VT == nullptr || !L->isSimple()) return false;
    const uint64_t Es = DL.getTypeStoreSize(VT->getElementType());
    if (Es * 8 != DL.getTypeSizeInBits(VT->getElementType()) || VT->getElementType()->isPointerTy()) return false;
    const Affine At0 = addressOf(L->getPointerOperand(), DL, DT);
    const int64_t Off = At0.Off;
    const unsigned N = VT->getNumElements();
    Lanes.assign(N, {nullptr, 0});
    unsigned Left = N;
    const MemoryLocation Loc = MemoryLocation::get(L);
    unsigned Seen = 0;
    for (Instruction* I = L->getPrevNode(); I != nullptr && Left > 0 && Seen < MaxScan; I = I->getPrevNode(), ++Seen) {
        if (!I->mayWriteToMemory()) continue;
        auto* S = dyn_cast<StoreInst>(I);
        Affine SAt;
        if (S && S->isSimple()) SAt = addressOf(S->getPointerOperand(), DL, DT);
        const int64_t SOff = SAt.Off;
        if (!SAt.sameVar(At0)) {
            if (isModSet(AA.getModRefInfo(I, Loc))) return false;
            continue;
        }
        Type* STy = S->getValueOperand()->getType();
        auto* SVT = dyn_cast<FixedVectorType>(STy);
        Type* SEl = SVT ? SVT->getElementType() : STy;
        const int64_t SSize = static_cast<int64_t>(DL.getTypeStoreSize(STy));
        if (SOff >= Off + int64_t(N * Es) || SOff + SSize <= Off) continue;  // apart
        if (SEl->isPointerTy() || DL.getTypeStoreSize(SEl) != Es || DL.getTypeSizeInBits(SEl) != Es * 8 ||
            (SOff - Off) % int64_t(Es) != 0)
            return false;  // lanes stored in pieces
        for (unsigned k = 0; k < N; ++k) {
            const int64_t At = Off + int64_t(k * Es);
            if (Lanes[k].first != nullptr || At < SOff || At >= SOff + SSize) continue;
            Lanes[k] = {S->getValueOperand(), static_cast<int>((At - SOff) / int64_t(Es))};
            --Left;
        }
    }
    return Left == 0;
}

// One lane of a stored value, as the load's element type.
Value* laneOf(IRBuilder<>& B, Value* V, int K, Type* El) {
    Value* E = isa<VectorType>(V->getType()) ? B.CreateExtractElement(V, B.getInt64(K)) : V;
    return E->getType() == El ? E : B.CreateBitCast(E, El);
}

}  // namespace

unsigned forwardStoredLanes(Function& F, AAResults& AA) {
    const DataLayout& DL = F.getParent()->getDataLayout();
    const DominatorTree DT(F);  // the forwarding changes no block
    unsigned Count = 0;
    for (BasicBlock& BB : F)
        for (Instruction& I : make_early_inc_range(BB)) {
            auto* L = dyn_cast<LoadInst>(&I);
            SmallVector<std::pair<Value*, int>, 8> Lanes;
            if (L == nullptr || !lanesFromStores(L, AA, DL, DT, Lanes)) continue;
            auto* VT = cast<FixedVectorType>(L->getType());
            IRBuilder<> B(L);
            // two vectors of the load's width: one shuffle; otherwise lane by lane
            SmallVector<Value*, 2> Srcs;
            for (auto& [V, K] : Lanes)
                if (!is_contained(Srcs, V)) Srcs.push_back(V);
            Value* R = nullptr;
            auto sameShape = [&](Value* V) {
                auto* T = dyn_cast<FixedVectorType>(V->getType());
                return T && T->getNumElements() == VT->getNumElements() &&
                       DL.getTypeSizeInBits(T) == DL.getTypeSizeInBits(VT);
            };
            if (Srcs.size() <= 2 && all_of(Srcs, sameShape)) {
                SmallVector<int, 8> Mask;
                for (auto& [V, K] : Lanes) Mask.push_back(V == Srcs[0] ? K : K + int(VT->getNumElements()));
                Value* A = B.CreateBitCast(Srcs[0], VT);
                Value* C = Srcs.size() == 2 ? B.CreateBitCast(Srcs[1], VT) : PoisonValue::get(VT);
                R = B.CreateShuffleVector(A, C, Mask);
            } else {
                R = PoisonValue::get(VT);
                for (unsigned k = 0; k < Lanes.size(); ++k)
                    R = B.CreateInsertElement(R, laneOf(B, Lanes[k].first, Lanes[k].second, VT->getElementType()), B.getInt64(k));
            }
            L->replaceAllUsesWith(R);
            L->eraseFromParent();
            ++Count;
        }
    return Count;
}

}  // namespace vokcu_cbs
