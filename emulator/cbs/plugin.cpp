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

#include "llvm/Demangle/Demangle.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/PassManager.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Passes/PassPlugin.h"
#include "llvm/Support/raw_ostream.h"
#include "llvm/Transforms/InstCombine/InstCombine.h"
#include "llvm/Transforms/Scalar/EarlyCSE.h"
#include "llvm/Transforms/Scalar/LICM.h"
#include "llvm/Transforms/Scalar/LoopPassManager.h"
#include "llvm/Transforms/Scalar/SimpleLoopUnswitch.h"
#include "llvm/Transforms/Scalar/SimplifyCFG.h"

#include <cstdlib>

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

// Replaces the body with "return 0": the engine runs the block on fibers.
void makeRefusal(Function& F) {
    SmallVector<BasicBlock*, 32> Blocks;
    for (BasicBlock& BB : F) Blocks.push_back(&BB);
    for (BasicBlock* BB : Blocks) BB->dropAllReferences();
    for (BasicBlock* BB : Blocks) BB->eraseFromParent();
    BasicBlock* B = BasicBlock::Create(F.getContext(), "cbs.refused", &F);
    ReturnInst::Create(F.getContext(), ConstantInt::get(F.getReturnType(), 0), B);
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
        const std::string Name = kernelName(F);
        std::string Why;
        std::string Summary;
        if (!F.getReturnType()->isIntegerTy() || F.arg_size() != 1) {
            Why = "the block function is not int(const Call*)";
        } else {
            Transformer T(F, Kind == 2);
            Why = T.run();
            if (Why.empty() && verifyFunction(F, &errs())) Why = "internal error: the transformed function does not verify";
            Summary = T.summary();
        }
        if (!Why.empty()) makeRefusal(F);
        else if (Clean) cleanUp(F, FAM);
        if (verbosity() > 0) {
            if (Why.empty())
                errs() << "vokcu-cbs: " << Name << ": compiled block loops (" << Summary << ")\n";
            else
                errs() << "vokcu-cbs: " << Name << ": fibers: " << Why << "\n";
        }
        return PreservedAnalyses::none();
    }
};

}  // namespace

bool verbose() { return verbosity() > 1; }

std::string Transformer::summary() const {
    return std::to_string(Regions.size()) + " regions, " + std::to_string(Barriers.size()) + " barriers, " +
           std::to_string(ImplicitBarriers) + " implicit, " + std::to_string(Slots.size()) + " per-thread values, " +
           std::to_string(ArrayedAllocas) + " per-thread arrays, " + std::to_string(ScalarRegions) + " once, " +
           std::to_string(NarrowRegions) + " narrowed, " + std::to_string(ParallelLoops) + " parallel" +
           (Masked ? ", exited-thread mask" : "");
}

std::string Transformer::run() {
    if (std::string Why = rewriteBuiltins(); !Why.empty()) return Why;
    if (std::string Why = checkCalls(); !Why.empty()) return Why;
    if (std::string Why = arrayAllocas(); !Why.empty()) return Why;
    placeBarrierPredicates();
    splitBarriers();
    analyseUniformity();
    if (std::string Why = checkSpinLoops(); !Why.empty()) return Why;
    insertImplicitBarriers();
    Divergent.clear();
    DivBlocks.clear();
    analyseUniformity();
    if (std::string Why = formRegions(); !Why.empty()) return Why;
    if (std::string Why = checkUniformExits(); !Why.empty()) return Why;
    classifyRegions();
    buildRegionLoops();
    cloneRegions();
    for (Region& R : Regions)
        for (Instruction& I : *R.Start)
            if (auto It = HoistedOnce.find(&I); It != HoistedOnce.end() && It->second == &R)
                cast<Instruction>(R.VMap[&I])->moveBefore(R.Pre->getTerminator());
    fixCrossRegionValues();
    markParallel();
    finish();
    return "";
}

}  // namespace vokcu_cbs

extern "C" LLVM_ATTRIBUTE_WEAK PassPluginLibraryInfo llvmGetPassPluginInfo() {
    return {LLVM_PLUGIN_API_VERSION, "vokcu-cbs", LLVM_VERSION_STRING, [](PassBuilder& PB) {
                PB.registerVectorizerStartEPCallback([](FunctionPassManager& FPM, OptimizationLevel) {
                    FPM.addPass(vokcu_cbs::CbsPass(true));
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
