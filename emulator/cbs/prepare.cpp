// The kernel body made ready to be cut into regions: built-in variables, calls, barriers and
// per-thread memory.
#include "cbs.hpp"

#include "llvm/ADT/SetVector.h"
#include "llvm/Analysis/ConstantFolding.h"
#include "llvm/Analysis/ValueTracking.h"
#include "llvm/Demangle/Demangle.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Module.h"
#include "llvm/Transforms/Utils/BasicBlockUtils.h"
#include "llvm/Transforms/Utils/Local.h"

using namespace llvm;

namespace vokcu_cbs {

Transformer::Transformer(Function& F, bool Checked, bool WarpMajor, bool Lockstep)
    : F(F), M(*F.getParent()), DL(M.getDataLayout()), Ctx(F.getContext()), Checked(Checked), WarpMajor(WarpMajor),
      Lockstep(Lockstep),
      I8(Type::getInt8Ty(Ctx)), I32(Type::getInt32Ty(Ctx)), I64(Type::getInt64Ty(Ctx)) {}

void Transformer::foldConstants() {
    for (bool Changed = true; Changed;) {
        Changed = false;
        for (BasicBlock& BB : F)
            for (Instruction& I : make_early_inc_range(BB))
                if (Constant* C = ConstantFoldInstruction(&I, DL)) {
                    I.replaceAllUsesWith(C);
                    I.eraseFromParent();
                    Changed = true;
                }
    }
    for (BasicBlock& BB : F) ConstantFoldTerminator(&BB, true);
    removeUnreachableBlocks(F);
}

// Every load of the thread state becomes: threadIdx a placeholder (later each region's loop
// variables), blockIdx, blockDim and gridDim one load before the thread loops, the mode "thread",
// the engine's block bookkeeping what it is while a block runs unfibered.
std::string Transformer::rewriteBuiltins() {
    OrigEntry = &F.getEntryBlock();
    CbsEntry = BasicBlock::Create(Ctx, "cbs.entry", &F, OrigEntry);
    BranchInst::Create(OrigEntry, CbsEntry);
    IRBuilder<> B(CbsEntry->getTerminator());
    FunctionCallee ScratchFn = M.getOrInsertFunction("vokcuemu_cbs_scratch", Type::getInt8PtrTy(Ctx), I64);
    if (auto* SF = dyn_cast<Function>(ScratchFn.getCallee())) SF->addRetAttr(Attribute::NoAlias);
    Scratch = B.CreateCall(ScratchFn, {B.getInt64(0)}, "cbs.scratch");
    State = M.getNamedGlobal("vokcuemu_thread");
    if (State == nullptr) {  // a kernel that reads no built-in variable: the loops still need them
        const SmallVector<Type*, NumFields> Words(NumFields, I32);
        State = new GlobalVariable(M, StructType::get(Ctx, Words), false, GlobalValue::ExternalLinkage, nullptr,
                                   "vokcuemu_thread", nullptr, GlobalValue::GeneralDynamicTLSModel);
    }
    auto* StTy = dyn_cast<StructType>(State->getValueType());
    if (StTy == nullptr || DL.getTypeAllocSize(StTy) != NumFields * 4) return "the thread state has an unknown layout";
    for (int f = 0; f <= GDZ; ++f) {
        Value* P = B.CreateConstInBoundsGEP2_32(StTy, State, 0, f);
        LoadInst* L = B.CreateLoad(I32, P, f <= TZ ? "cbs.tid" : "cbs.blockvar");
        FieldVal[f] = L;
        if (f <= TZ) Placeholder[f] = L;
    }
    // the warp-major copy runs 1-D blocks only
    if (WarpMajor) FieldVal[BDY] = FieldVal[BDZ] = B.getInt32(1);
    FieldVal[MODE] = B.getInt32(ModeThread);
    Count = WarpMajor ? FieldVal[BDX]
                      : B.CreateNUWMul(B.CreateNUWMul(FieldVal[BDX], FieldVal[BDY]), FieldVal[BDZ], "cbs.count");
    FieldVal[COUNT] = Count;
    FieldVal[FIBERED] = B.getInt32(0);
    {
        IRBuilder<> O(OrigEntry, OrigEntry->getFirstInsertionPt());
        Value* Lin = O.CreateAdd(O.CreateMul(O.CreateAdd(O.CreateMul(Placeholder[2], FieldVal[BDY]), Placeholder[1]),
                                             FieldVal[BDX]),
                                 Placeholder[0], "cbs.lin");
        LinOrig = dyn_cast<Instruction>(Lin);
        FieldVal[LANE] = Lin;
    }
    // Instruction users in F, through constant expressions, GEPs and casts.
    SmallVector<User*, 16> Work(State->users().begin(), State->users().end());
    SetVector<LoadInst*> Loads;
    while (!Work.empty()) {
        User* U = Work.pop_back_val();
        if (auto* CE = dyn_cast<ConstantExpr>(U)) {
            Work.append(CE->user_begin(), CE->user_end());
            continue;
        }
        auto* I = dyn_cast<Instruction>(U);
        if (I == nullptr || I->getFunction() != &F || I->getParent() == CbsEntry) continue;
        if (isa<GetElementPtrInst>(I) || isa<BitCastInst>(I)) {
            Work.append(I->user_begin(), I->user_end());
            continue;
        }
        auto* L = dyn_cast<LoadInst>(I);
        if (L == nullptr || L->isVolatile() || L->isAtomic()) return "the thread state is used other than by plain loads";
        Loads.insert(L);
    }
    for (LoadInst* L : Loads) {
        int64_t Off = 0;
        Value* Base = GetPointerBaseWithConstantOffset(L->getPointerOperand(), Off, DL);
        const uint64_t Size = DL.getTypeStoreSize(L->getType());
        if (Base != State || Off < 0 || Off % 4 != 0 || Size % 4 != 0 || uint64_t(Off) / 4 + Size / 4 > NumFields)
            return "a load of the thread state at an unknown offset";
        IRBuilder<> LB(L);
        Value* V = nullptr;
        for (uint64_t k = 0; k < Size / 4; ++k) {
            Value* Fv = FieldVal[Off / 4 + k];
            if (Fv == nullptr) return "a load of the engine's private block state";
            if (Size == 4) {
                V = Fv;
                break;
            }
            Value* Z = LB.CreateShl(LB.CreateZExt(Fv, LB.getIntNTy(Size * 8)), k * 32);
            V = V ? LB.CreateOr(V, Z) : Z;
        }
        if (V->getType() != L->getType()) {
            if (!CastInst::isBitCastable(V->getType(), L->getType())) return "a load of the thread state as a pointer";
            V = LB.CreateBitCast(V, L->getType());
        }
        L->replaceAllUsesWith(V);
        L->eraseFromParent();
    }
    // blockDim and gridDim are variables of the worker that a launch sets to the block's shape:
    // each load of them is the block constant, unless the kernel writes them or lets them escape.
    const std::pair<const char*, int> Shapes[] = {{"vokcuemu_blockDim", BDX}, {"vokcuemu_gridDim", GDX}};
    for (const auto& [GName, First] : Shapes) {
        GlobalVariable* G = M.getNamedGlobal(GName);
        if (G == nullptr) continue;
        SmallVector<User*, 16> W(G->users().begin(), G->users().end());
        SmallVector<std::pair<LoadInst*, int>, 8> Ls;
        bool Plain = true;
        while (!W.empty() && Plain) {
            User* U = W.pop_back_val();
            if (isa<ConstantExpr>(U) || isa<GetElementPtrInst>(U) || isa<BitCastInst>(U)) {
                W.append(U->user_begin(), U->user_end());
                continue;
            }
            auto* I = dyn_cast<Instruction>(U);
            if (I == nullptr || I->getFunction() != &F) continue;
            auto* L = dyn_cast<LoadInst>(I);
            int64_t Off = 0;
            if (L == nullptr || !L->isSimple() || !L->getType()->isIntegerTy(32) ||
                GetPointerBaseWithConstantOffset(L->getPointerOperand(), Off, DL) != G || Off < 0 || Off > 8 || Off % 4 != 0)
                Plain = false;
            else
                Ls.push_back({L, First + static_cast<int>(Off / 4)});
        }
        if (!Plain) continue;
        for (auto& [L, Field] : Ls) {
            L->replaceAllUsesWith(FieldVal[Field]);
            L->eraseFromParent();
        }
    }
    // The guard "if (!vokcuemu_cbs_enabled) return 0;" that keeps an untransformed block function
    // from running one thread's body, and the optimiser from folding its result at call sites
    // before this pass runs: transformed, the function runs.
    if (GlobalVariable* En = M.getNamedGlobal("vokcuemu_cbs_enabled")) {
        SmallVector<LoadInst*, 2> Ls;
        for (User* U : En->users())
            if (auto* L = dyn_cast<LoadInst>(U); L && L->getFunction() == &F) Ls.push_back(L);
        for (LoadInst* L : Ls) {
            L->replaceAllUsesWith(ConstantInt::get(L->getType(), 1));
            L->eraseFromParent();
        }
    }
    foldConstants();
    // Straight-line blocks merged, so that the kernel's start is one block.
    for (bool Merged = true; Merged;) {
        Merged = false;
        for (BasicBlock& BB : make_early_inc_range(F))
            if (&BB != CbsEntry && &BB != OrigEntry && BB.getSinglePredecessor() != CbsEntry &&
                MergeBlockIntoPredecessor(&BB))
                Merged = true;
    }
    // Loads of the kernel's arguments from the closure, which every thread does first: once,
    // before the loops (with the address computations they need).
    // Past a call or store only loads from a closure the function never writes: nothing can change
    // it while the block runs.
    bool Written = false;
    for (Instruction& I : make_early_inc_range(*OrigEntry)) {
        if (isa<CallBase>(I) || I.mayWriteToMemory()) Written = true;
        auto* L = dyn_cast<LoadInst>(&I);
        auto* A = L ? dyn_cast<Argument>(getUnderlyingObject(L->getPointerOperand())) : nullptr;
        if (L == nullptr || L->isVolatile() || A == nullptr || (Written && !A->onlyReadsMemory())) continue;
        SmallVector<Instruction*, 4> Chain{L};
        for (Value* P = L->getPointerOperand(); auto* PI = dyn_cast<Instruction>(P); P = PI->getOperand(0)) {
            if (PI->getParent() != OrigEntry || !(isa<GetElementPtrInst>(PI) || isa<BitCastInst>(PI))) break;
            Chain.push_back(PI);
        }
        bool Movable = true;
        for (Instruction* C : Chain)
            for (Value* Op : C->operands())
                if (auto* OI = dyn_cast<Instruction>(Op); OI && OI->getParent() == OrigEntry && !is_contained(Chain, OI))
                    Movable = false;
        if (!Movable) continue;
        for (auto It = Chain.rbegin(); It != Chain.rend(); ++It) (*It)->moveBefore(CbsEntry->getTerminator());
    }
    for (BasicBlock& BB : F)
        for (PHINode& PN : make_early_inc_range(BB.phis()))
            if (Value* V = PN.hasConstantValue()) {
                PN.replaceAllUsesWith(V);
                PN.eraseFromParent();
            }
    return "";
}

// Every call must be one the loops understand (calls.cpp).
std::string Transformer::checkCalls() {
    for (BasicBlock& BB : F)
        for (Instruction& I : make_early_inc_range(BB)) {
            auto* CB = dyn_cast<CallBase>(&I);
            if (CB == nullptr || CB == Scratch) continue;
            if (isa<InvokeInst>(CB)) return "an exception handler";
            Function* Callee = CB->getCalledFunction();
            if (Callee == nullptr) return CB->isInlineAsm() ? "inline assembly" : "an indirect call";
            if (Callee->isIntrinsic()) {
                const Intrinsic::ID Id = CB->getIntrinsicID();
                if (Id == Intrinsic::lifetime_start || Id == Intrinsic::lifetime_end) {
                    CB->eraseFromParent();  // meaningless once regions are copied
                } else if (Id == Intrinsic::stacksave || Id == Intrinsic::stackrestore) {
                    return "a variable-length array";
                }
                continue;
            }
            if (Callee == &F) return "recursion";
            const std::string Name = demangle(Callee->getName().str());
            switch (classifyCall(Callee->getName(), Name)) {
            case CallKind::Barrier: {
                int Op = 0;
                if (CB->arg_size() == 2) {
                    auto* C = dyn_cast<ConstantInt>(CB->getArgOperand(0));
                    if (C == nullptr) return "a counting barrier whose operation is not a constant";
                    Op = static_cast<int>(C->getSExtValue());
                    if (Op < 0 || Op > 3) return "a counting barrier of an unknown operation";
                }
                Barriers.push_back({cast<CallInst>(CB), Op});
                break;
            }
            case CallKind::YieldPoint:
                break;  // removed once the spin loops are checked
            case CallKind::BlockConstant: {
                // One call at entry: the block's dynamic shared memory and its size are constants.
                CallInst* Once = nullptr;
                for (Instruction& E : *CbsEntry)
                    if (auto* EC = dyn_cast<CallInst>(&E); EC && EC->getCalledFunction() == Callee) Once = EC;
                if (Once == nullptr) Once = CallInst::Create(Callee->getFunctionType(), Callee, "", CbsEntry->getTerminator());
                CB->replaceAllUsesWith(Once);
                CB->eraseFromParent();
                break;
            }
            case CallKind::ErrorPath:  // the loops store the thread index before it runs
            case CallKind::Harmless:
                break;
            case CallKind::Warp:
                if (std::string Why = checkWarpCall(cast<CallInst>(CB), Name); !Why.empty()) return Why;
                break;
            case CallKind::ActiveMask:
                return "__activemask (which lanes are together is known only as the threads run)";
            case CallKind::Unknown:
                return "a call left out of line: " + Name;
            }
        }
    return "";
}

// A warp collective the loops can run: a known operation of the full warp, with a known width.
// Partial masks keep the fibers, which meet exactly the lanes named.
std::string Transformer::checkWarpCall(CallInst* CB, const std::string& Name) {
    if (CB->arg_size() != 5) return "a warp collective of an unknown form: " + Name;
    auto* Op = dyn_cast<ConstantInt>(CB->getArgOperand(0));
    auto* Mask = dyn_cast<ConstantInt>(CB->getArgOperand(1));
    auto* Width = dyn_cast<ConstantInt>(CB->getArgOperand(4));
    if (Op == nullptr || Op->getZExtValue() > 17) return "a warp collective whose operation is not a known constant";
    if (Width == nullptr) return "a warp shuffle whose width is not a constant";
    const uint64_t W = Width->getZExtValue();
    if (W == 0 || W > 32) return "a warp shuffle of an unknown width";
    BarrierCall Bc{CB, 0};
    if (Mask == nullptr) {
        // a tile's lanes, checked at each block's start: a mask of the lane's group of W lanes
        if ((W & (W - 1)) != 0 || Op->getZExtValue() >= 16 || !blockShapeOnly(CB->getArgOperand(1), 0))
            return "a warp collective whose mask is neither a constant nor a tile's lanes";
        // __syncwarp meets the whole block here, which every lane it names takes part in
        if (Op->getZExtValue() != 0) Bc.tileMask = CB->getArgOperand(1);
    } else if (Mask->getZExtValue() != 0xffffffffu) {
        return "a warp collective with a partial mask";
    }
    Bc.warpOp = static_cast<int>(Op->getZExtValue());
    Bc.width = static_cast<unsigned>(W);
    Barriers.push_back(Bc);
    ++WarpCollectives;
    return "";
}

// A counting barrier: each thread's predicate goes to a per-thread array before the barrier, and
// the combination, made once before the next region's loops, replaces the barrier's result.
void Transformer::placeBarrierPredicates() {
    for (BarrierCall& Bc : Barriers) {
        if (Bc.op == 0) continue;
        IRBuilder<> B(Bc.call);
        Value* Arr = scratchArray(4, Align(4), "cbs.pred");
        Bc.pred = Arr;
        Value* P = B.CreateZExt(B.CreateICmpNE(Bc.call->getArgOperand(1), ConstantInt::get(Bc.call->getArgOperand(1)->getType(), 0)), I32);
        B.CreateStore(P, slotAddr(Arr, I32, LinOrig, B));
        IRBuilder<> E(CbsEntry->getTerminator());
        Bc.result = E.CreateAlloca(Bc.call->getType(), nullptr, "cbs.barrier.result");
    }
}

void Transformer::splitBarriers() {
    for (BarrierCall& Bc : Barriers) {
        CallInst* CI = Bc.call;
        BasicBlock* Bar = CI->getParent()->splitBasicBlock(CI, "cbs.barrier");
        BasicBlock* After = Bar->splitBasicBlock(CI->getNextNode(), "cbs.after");
        Bc.block = Bar;
        BarrierId[Bar] = NextBarrierId++;
        if (Bc.result != nullptr) {
            IRBuilder<> B(After, After->getFirstInsertionPt());
            LoadInst* R = B.CreateLoad(CI->getType(), Bc.result, "cbs.barrier.value");
            UniformLoads.insert(R);
            CI->replaceAllUsesWith(R);
        }
        if (Bc.warpOp > 0) {  // its result: in place once the kernel's exits are known
            IRBuilder<> B(After, After->getFirstInsertionPt());
            Bc.placeholder = B.CreateLoad(I64, ConstantPointerNull::get(I64->getPointerTo()), "cbs.warp.value");
            CI->replaceAllUsesWith(Bc.placeholder);
        }
    }
}

// Per-worker scratch memory for one per-thread array of `BytesPerThread` bytes per thread, with
// `Pad` elements before and after it that a load may touch for a lane it then does not use.
Value* Transformer::scratchArray(uint64_t BytesPerThread, Align A, const Twine& Name, unsigned Pad) {
    const uint64_t Stride = alignTo(BytesPerThread, A);
    ScratchBytes = alignTo(ScratchBytes, 64);
    IRBuilder<> E(CbsEntry->getTerminator());
    Value* P = E.CreateConstInBoundsGEP1_64(I8, Scratch, ScratchBytes + Stride * Pad, Name);
    ScratchBytes += Stride * (MaxThreads + 2 * uint64_t{Pad});
    return P;
}

// Per-thread memory (local arrays and structs that SROA left in memory): each thread gets its own
// element of a per-thread array, so that it lives across barriers and the threads of a vectorised
// loop never share it.
std::string Transformer::arrayAllocas() {
    SmallVector<AllocaInst*, 8> As;
    for (BasicBlock& BB : F) {
        if (&BB == CbsEntry) continue;
        for (Instruction& I : BB)
            if (auto* A = dyn_cast<AllocaInst>(&I)) {
                if (!isa<ConstantInt>(A->getArraySize()) || &BB != OrigEntry) return "a local array of variable size";
                if (A->getAlign() > Align(64)) return "a local variable aligned to more than 64 bytes";
                As.push_back(A);
            }
    }
    for (AllocaInst* A : As) {
        const uint64_t Size = DL.getTypeAllocSize(A->getAllocatedType()) *
                              cast<ConstantInt>(A->getArraySize())->getZExtValue();
        if (Size > (1u << 16)) return "a local array of more than 64 KiB per thread";
        const Align Al = std::max(A->getAlign(), Align(8));
        const uint64_t Stride = alignTo(Size, Al);
        Value* Arr = scratchArray(Stride, Al, A->getName() + ".cbs.local");
        IRBuilder<> B(A);
        Value* P = B.CreateInBoundsGEP(I8, Arr, B.CreateMul(B.CreateZExt(LinOrig, I64), B.getInt64(Stride)));
        P = B.CreateBitCast(P, A->getType(), A->getName());
        A->replaceAllUsesWith(P);
        A->eraseFromParent();
        ++ArrayedAllocas;
    }
    if (ScratchBytes > (uint64_t(256) << 20)) return "per-thread arrays of more than 256 MiB per block";
    return "";
}

}  // namespace vokcu_cbs
