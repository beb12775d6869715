// The vokcu-cbs pass plugin of clang and opt (LLVM's new pass manager):
//
//   clang++ -O2 -fpass-plugin=libvokcu_cbs.so ...
//   opt -load-pass-plugin=libvokcu_cbs.so -passes=vokcu-cbs ...
//
// It runs just before the loop vectoriser, after inlining, so the kernel is inlined into its block
// function and the new thread loops reach the vectoriser. VOKCU_CBS_VERBOSE=1 in the environment
// of the compiler prints one line per block function: the path its kernel takes, and for a
// kernel kept on fibers the reason; VOKCU_CBS_VERBOSE=2 adds the regions.
#include "cbs.hpp"

#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/Demangle/Demangle.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/PassManager.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Transforms/Utils/Cloning.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Passes/PassPlugin.h"
#include "llvm/Support/raw_ostream.h"
#include "llvm/Transforms/InstCombine/InstCombine.h"
#include "llvm/Transforms/Scalar/EarlyCSE.h"
#include "llvm/Transforms/Scalar/GVN.h"
#include "llvm/Transforms/Scalar/LICM.h"
#include "llvm/Transforms/Scalar/LoopPassManager.h"
#include "llvm/Transforms/Scalar/SimpleLoopUnswitch.h"
#include "llvm/Transforms/Scalar/SimplifyCFG.h"
#include "llvm/Transforms/Scalar/SROA.h"

#include <cstdlib>
#include <memory>

using namespace llvm;

namespace vokcu_cbs {

namespace {

int verbosity() {
    const char* v = std::getenv("VOKCU_CBS_VERBOSE");
    return v == nullptr || *v == '\0' || *v == '0' ? 0 : std::atoi(v) > 1 ? 2 : 1;
}

// 0: not a block function; 1: one; 2: one of a checked build.
int blockFunctionKind(Function& F) {
    GlobalVariable* GA = F.getParent()->getNamedGlobal("llvm.global.annotations");
    if (!GA || !GA->hasInitializer()) return 0;
    auto* CA = dyn_cast<ConstantArray>(GA->getInitializer());
    if (!CA) return 0;
    for (Value* Op : CA->operands()) {
        auto* CS = dyn_cast<ConstantStruct>(Op);
        if (!CS || CS->getNumOperands() < 2 || CS->getOperand(0)->stripPointerCasts() != &F) continue;
        auto* Str = dyn_cast<GlobalVariable>(CS->getOperand(1)->stripPointerCasts());
        if (!Str || !Str->hasInitializer()) continue;
        if (auto* CDA = dyn_cast<ConstantDataArray>(Str->getInitializer()); CDA && CDA->isCString()) {
            if (CDA->getAsCString() == "vokcuemu.cbs.block") return 1;
            if (CDA->getAsCString() == "vokcuemu.cbs.block.checked") return 2;
        }
    }
    return 0;
}

// The kernel's launch, as a reader knows it: the callable the block function runs (for a
// triple-chevron launch, the lambda of the function that launches it), and where it is.
std::string kernelName(Function& F) {
    std::string Name = demangle(F.getName().str());
    const std::string Call = "_call<";
    if (size_t At = Name.find(Call); At != std::string::npos) {
        size_t Depth = 0, End = At + Call.size();
        for (; End < Name.size(); ++End) {
            const char C = Name[End];
            if (C == '<' || C == '(' || C == '{') ++Depth;
            if ((C == '>' || C == ')' || C == '}') && Depth > 0) --Depth;
            if (C == ',' && Depth == 0) break;
        }
        Name = Name.substr(At + Call.size(), End - At - Call.size());
    }
    for (BasicBlock& BB : F)
        for (Instruction& I : BB)
            if (const DILocation* Loc = I.getDebugLoc()) {
                while (Loc->getInlinedAt()) Loc = Loc->getInlinedAt();
                return Name + " at " + Loc->getFilename().str() + ":" + std::to_string(Loc->getLine());
            }
    return Name;
}

// VOKCU_CBS_SAVE=<file>: the block function as the pass receives it, with the functions it calls,
// in a module of their own, for the pass's IR fixtures.
void saveInput(Function& F) {
    const char* Path = std::getenv("VOKCU_CBS_SAVE");
    if (Path == nullptr || *Path == '\0') return;
    SmallPtrSet<const Function*, 16> Keep;
    SmallVector<const Function*, 16> Work{&F};
    while (!Work.empty()) {
        const Function* G = Work.pop_back_val();
        if (!Keep.insert(G).second) continue;
        for (const BasicBlock& BB : *G)
            for (const Instruction& I : BB)
                if (const auto* CB = dyn_cast<CallBase>(&I))
                    if (const Function* Callee = CB->getCalledFunction(); Callee && !Callee->isDeclaration())
                        Work.push_back(Callee);
    }
    ValueToValueMapTy VMap;
    std::unique_ptr<Module> Copy = CloneModule(*F.getParent(), VMap, [&](const GlobalValue* G) {
        const auto* GF = dyn_cast<Function>(G);
        return isa<GlobalVariable>(G) || (GF && Keep.count(GF));
    });
    for (GlobalVariable& G : make_early_inc_range(Copy->globals()))
        if (G.getName() == "llvm.global.annotations" || G.getName() == "llvm.used") continue;
        else if (G.use_empty()) G.eraseFromParent();
    for (Function& G : make_early_inc_range(*Copy))
        if (G.isDeclaration() && G.use_empty()) G.eraseFromParent();
    std::error_code EC;
    raw_fd_ostream Out(Path, EC, sys::fs::OF_Text);
    if (!EC) Copy->print(Out, nullptr);
}

// F's body replaced by Copy's (a clone of F), which is left empty.
void restoreBody(Function& F, Function& Copy) {
    SmallVector<BasicBlock*, 32> Blocks;
    for (BasicBlock& BB : F) Blocks.push_back(&BB);
    for (BasicBlock* BB : Blocks) BB->dropAllReferences();
    for (BasicBlock* BB : Blocks) BB->eraseFromParent();
    F.getBasicBlockList().splice(F.end(), Copy.getBasicBlockList());
    for (unsigned k = 0; k < F.arg_size(); ++k) Copy.getArg(k)->replaceAllUsesWith(F.getArg(k));
    if (DISubprogram* SP = Copy.getSubprogram()) F.setSubprogram(SP);  // the one the body's locations name
}

// Replaces the body with "return 0": the engine runs the block on fibers.
void makeRefusal(Function& F) {
    SmallVector<BasicBlock*, 32> Blocks;
    for (BasicBlock& BB : F) Blocks.push_back(&BB);
    for (BasicBlock* BB : Blocks) BB->dropAllReferences();
    for (BasicBlock* BB : Blocks) BB->eraseFromParent();
    BasicBlock* B = BasicBlock::Create(F.getContext(), "cbs.refused", &F);
    ReturnInst::Create(F.getContext(), ConstantInt::get(F.getReturnType(), 0), B);
}

// Everything the kernel calls that the translation unit defines, inlined into the block function:
// a call left out of line might read the built-in variables or wait at a barrier. (clang's
// flatten inlines only the calls written in the function itself.) Empty, or why not.
std::string inlineCalls(Function& F, FunctionAnalysisManager& FAM, std::string& Kernel) {
    constexpr unsigned MaxInstructions = 200000;
    bool Inlined = false;
    for (unsigned Round = 0;; ++Round) {
        SmallVector<CallBase*, 16> Calls;
        for (BasicBlock& BB : F)
            for (Instruction& I : BB)
                if (auto* CB = dyn_cast<CallBase>(&I))
                    if (Function* Callee = CB->getCalledFunction(); Callee && !Callee->isDeclaration() && !Callee->isIntrinsic())
                        Calls.push_back(CB);
        if (Calls.empty()) break;
        if (Round == 64) return "recursion, or calls nested more than 64 deep";
        for (CallBase* CB : Calls) {
            if (CB->getCalledFunction() == &F) return "recursion";
            // The kernel: the first function inlined that is neither the engine's, the standard
            // library's nor a lambda.
            const std::string Name = demangle(CB->getCalledFunction()->getName().str());
            if (Kernel.empty() && !StringRef(Name).startswith("vokcuemu::") && !StringRef(Name).startswith("std::") &&
                Name.find("lambda") == std::string::npos && Name.find("::$_") == std::string::npos)
                Kernel = Name;
            InlineFunctionInfo IFI;
            if (!InlineFunction(*CB, IFI).isSuccess()) return "a call that cannot be inlined: " + demangle(CB->getCalledFunction()->getName().str());
            Inlined = true;
        }
        if (F.getInstructionCount() > MaxInstructions) return "a kernel too large to inline into its block function";
    }
    if (Inlined) {
        FAM.invalidate(F, PreservedAnalyses::none());
        FunctionPassManager FPM;
        FPM.addPass(SROAPass());
        FPM.addPass(EarlyCSEPass(true));
        FPM.addPass(InstCombinePass());
        FPM.addPass(SimplifyCFGPass());
        FPM.run(F, FAM);
    }
    return "";
}

// What the new loops need before the vectoriser: the region copies folded, loop-invariant code
// (the block's constants, the thread-index stores of outer loops) hoisted, and the loops of a
// kernel with early returns split on "has any thread returned", so the common case is unmasked.
void cleanUp(Function& F, FunctionAnalysisManager& FAM) {
    FAM.invalidate(F, PreservedAnalyses::none());
    FunctionPassManager FPM;
    FPM.addPass(InstCombinePass());
    FPM.addPass(SimplifyCFGPass());
    FPM.addPass(EarlyCSEPass(true));
    FPM.addPass(createFunctionToLoopPassAdaptor(LICMPass(), /*UseMemorySSA=*/true));
    FPM.addPass(createFunctionToLoopPassAdaptor(SimpleLoopUnswitchPass(/*NonTrivial=*/true), /*UseMemorySSA=*/true));
    FPM.addPass(InstCombinePass());
    FPM.addPass(SimplifyCFGPass());
    FPM.run(F, FAM);
}

struct CbsPass : PassInfoMixin<CbsPass> {
    bool Clean;
    explicit CbsPass(bool Clean) : Clean(Clean) {}
    PreservedAnalyses run(Function& F, FunctionAnalysisManager& FAM) {
        const int Kind = F.isDeclaration() ? 0 : blockFunctionKind(F);
        if (Kind == 0) return PreservedAnalyses::all();
        std::string Name = kernelName(F);
        std::string Kernel;
        std::string Why;
        std::string Summary;
        std::string WarpNote;
        if (!F.getReturnType()->isIntegerTy() || F.arg_size() != 1) {
            Why = "the block function is not int(const Call*)";
        } else if (saveInput(F), Why = inlineCalls(F, FAM, Kernel); Why.empty()) {
            // the copy for 1-D blocks of whole warps, transformed from the same body
            ValueToValueMapTy VMap;
            Function* W = CloneFunction(&F, VMap);
            W->setLinkage(GlobalValue::InternalLinkage);
            W->setName(F.getName() + ".warp.major");
            ValueToValueMapTy VMap0;
            Function* Pristine = CloneFunction(&F, VMap0);  // for a second try without lockstep points
            auto T = std::make_unique<Transformer>(F, Kind == 2);
            Why = T->run();
            bool Lockstep = true;
            if (!Why.empty() && T->lockstepPoints() > 0) {
                // the meeting points of warp-synchronous stores must cost no kernel its loops
                if (verbosity() > 0) errs() << "vokcu-cbs: " << Name << ": without lockstep points: " << Why << "\n";
                restoreBody(F, *Pristine);
                Lockstep = false;
                T = std::make_unique<Transformer>(F, Kind == 2, false, false);
                Why = T->run();
            }
            Pristine->eraseFromParent();
            if (Why.empty() && verifyFunction(F, &errs())) Why = "internal error: the transformed function does not verify";
            Summary = T->summary();
            if (Why.empty() && T->warpCollectives() > 0) {
                Transformer TW(*W, Kind == 2, /*WarpMajor=*/true, Lockstep);
                const std::string WhyW = TW.run();
                if (WhyW.empty() && !verifyFunction(*W, &errs())) {
                    T->dispatchToWarpMajor(W);
                    WarpNote = "; a warp-major copy for 1-D blocks of whole warps (" + std::to_string(TW.warpChains()) +
                               " loops over warps through several regions)";
                    if (Clean) cleanUp(*W, FAM);
                    W = nullptr;
                } else if (verbosity() > 0) {
                    errs() << "vokcu-cbs: " << Name << ": no warp-major copy: " << (WhyW.empty() ? "internal error" : WhyW) << "\n";
                }
            }
            if (W != nullptr) W->eraseFromParent();
        }
        if (!Kernel.empty()) Name = Kernel + ", launched in " + Name;
        if (!Why.empty()) makeRefusal(F);
        else if (Clean) cleanUp(F, FAM);
        if (verbosity() > 0) {
            if (Why.empty())
                errs() << "vokcu-cbs: " << Name << ": compiled block loops (" << Summary << ")" << WarpNote << "\n";
            else
                errs() << "vokcu-cbs: " << Name << ": fibers: " << Why << "\n";
        }
        return PreservedAnalyses::none();
    }
};

// Before the inliner: every call on the way from a block function to the kernel and what it calls
// is inlined, so that the pass gets the kernel's body as the inliner leaves it. Otherwise a kernel
// that the inliner keeps out of line is optimised as a function of its own first, the vectoriser
// packing its statements into short vectors, and the loops over the threads no longer vectorise.
struct InlineIntoBlockFunctions : PassInfoMixin<InlineIntoBlockFunctions> {
    PreservedAnalyses run(Module& M, ModuleAnalysisManager&) {
        SmallPtrSet<Function*, 32> Seen;
        SmallVector<Function*, 32> Work;
        for (Function& F : M)
            if (!F.isDeclaration() && blockFunctionKind(F) != 0 && Seen.insert(&F).second) Work.push_back(&F);
        bool Changed = false;
        while (!Work.empty()) {
            Function* G = Work.pop_back_val();
            for (BasicBlock& BB : *G)
                for (Instruction& I : BB) {
                    auto* CB = dyn_cast<CallBase>(&I);
                    Function* Callee = CB ? CB->getCalledFunction() : nullptr;
                    if (Callee == nullptr || Callee->isDeclaration() || Callee->isIntrinsic() || Callee == G ||
                        Callee->hasFnAttribute(Attribute::NoInline))
                        continue;
                    CB->addFnAttr(Attribute::AlwaysInline);
                    Changed = true;
                    if (Seen.insert(Callee).second) Work.push_back(Callee);
                }
        }
        return Changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
    }
};

// After the vectoriser and the unroller: a warp-major copy's lanes are vectors of known lanes, and
// a shuffle loads what the region before stored. GVN forwards the loads that one stored vector
// covers (a distance that is a multiple of the vector width), forwardStoredLanes the others.
struct WarpMajorLate : PassInfoMixin<WarpMajorLate> {
    PreservedAnalyses run(Function& F, FunctionAnalysisManager& FAM) {
        if (!F.getName().endswith(".warp.major")) return PreservedAnalyses::all();
        FunctionPassManager FPM;
        FPM.addPass(GVNPass());
        FPM.run(F, FAM);
        FAM.invalidate(F, PreservedAnalyses::none());
        const unsigned Forwarded = forwardStoredLanes(F, FAM.getResult<AAManager>(F));
        if (verbose()) errs() << "vokcu-cbs:   " << F.getName() << ": " << Forwarded << " loads of stored lanes forwarded\n";
        FAM.invalidate(F, PreservedAnalyses::none());
        FunctionPassManager Clean;
        Clean.addPass(InstCombinePass());
        Clean.run(F, FAM);
        return PreservedAnalyses::none();
    }
};

}  // namespace

bool verbose() { return verbosity() > 1; }

std::string Transformer::summary() const {
    return std::to_string(Regions.size()) + " regions, " + std::to_string(Barriers.size()) + " barriers, " +
           std::to_string(ImplicitBarriers) + " implicit, " + std::to_string(Slots.size()) + " per-thread values, " +
           std::to_string(ArrayedAllocas) + " per-thread arrays, " + std::to_string(ScalarRegions) + " once, " +
           std::to_string(NarrowRegions) + " narrowed, " + std::to_string(ParallelLoops) + " parallel, " + std::to_string(DemotedAtomics) + " shared atomics, " +
           std::to_string(WarpCollectives) + " warp collectives, " + std::to_string(PredicatedBranches) +
           " warp branches" + (LockstepPoints ? ", " + std::to_string(LockstepPoints) + " lockstep points" : "") +
           (Masked ? ", exited-thread mask" : "");
}

std::string Transformer::run() {
    if (std::string Why = rewriteBuiltins(); !Why.empty()) return Why;
    if (std::string Why = checkCalls(); !Why.empty()) return Why;
    if (Lockstep) insertLockstepPoints();
    if (Barriers.empty()) return "no barrier (the engine's thread loop runs it without switching)";
    predicateWarpBranches();
    guardWarpShape();
    guardTileMasks();
    if (std::string Why = arrayAllocas(); !Why.empty()) return Why;
    placeBarrierPredicates();
    placeWarpOperands();
    splitBarriers();
    analyseUniformity();
    if (std::string Why = checkSpinLoops(); !Why.empty()) return Why;
    insertImplicitBarriers();
    Divergent.clear();
    DivBlocks.clear();
    analyseUniformity();
    if (std::string Why = formRegions(); !Why.empty()) return Why;
    if (std::string Why = checkUniformExits(); !Why.empty()) return Why;
    expandWarpResults();
    classifyRegions();
    buildRegionLoops();
    cloneRegions();
    for (Region& R : Regions)
        for (Instruction& I : *R.Start)
            if (auto It = HoistedOnce.find(&I); It != HoistedOnce.end() && It->second == &R)
                cast<Instruction>(R.VMap[&I])->moveBefore(R.Pre->getTerminator());
    fixCrossRegionValuesAndLanes();
    markParallel();
    demoteSharedAtomics();
    finish();
    return "";
}

}  // namespace vokcu_cbs

extern "C" LLVM_ATTRIBUTE_WEAK PassPluginLibraryInfo llvmGetPassPluginInfo() {
    return {LLVM_PLUGIN_API_VERSION, "vokcu-cbs", LLVM_VERSION_STRING, [](PassBuilder& PB) {
                PB.registerVectorizerStartEPCallback([](FunctionPassManager& FPM, OptimizationLevel) {
                    FPM.addPass(vokcu_cbs::CbsPass(true));
                });
                PB.registerPipelineStartEPCallback([](ModulePassManager& MPM, OptimizationLevel) {
                    MPM.addPass(vokcu_cbs::InlineIntoBlockFunctions());
                });
                PB.registerOptimizerLastEPCallback([](ModulePassManager& MPM, OptimizationLevel) {
                    MPM.addPass(createModuleToFunctionPassAdaptor(vokcu_cbs::WarpMajorLate()));
                });
                // vokcu-cbs: the transformation and its clean-up; vokcu-cbs-only: the transformation.
                PB.registerPipelineParsingCallback(
                    [](StringRef Name, FunctionPassManager& FPM, ArrayRef<PassBuilder::PipelineElement>) {
                        if (Name != "vokcu-cbs" && Name != "vokcu-cbs-only") return false;
                        FPM.addPass(vokcu_cbs::CbsPass(Name == "vokcu-cbs"));
                        return true;
                    });
            }};
}
