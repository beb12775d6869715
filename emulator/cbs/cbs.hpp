// The block-loop transformation of the host backend's barrier kernels.
//
// A block function (launch.hpp's cbs_block<Call>, annotated "vokcuemu.cbs.block") holds one
// logical thread's body, the kernel inlined into it. The transformation cuts that body at its
// barriers into regions and runs each region inside loops over the block's threads, so that the
// whole block runs as straight compiled code: continuation-based synchronisation. Values that live
// from one region into another go through per-thread arrays; each thread loop is marked parallel,
// since CUDA orders nothing between the threads of a block between two barriers, so the
// vectoriser takes it.
//
// What cannot be proved safe is refused, and the block function then returns 0: the engine runs
// the kernel on fibers, which is always right.
#ifndef VOKCU_CBS_CBS_HPP
#define VOKCU_CBS_CBS_HPP

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/DenseSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"
#include "llvm/Transforms/Utils/ValueMapper.h"

#include <deque>
#include <set>
#include <string>
#include <vector>

namespace llvm {
class AAResults;
}

namespace vokcu_cbs {

constexpr unsigned MaxThreads = 1024;  // per block, compute capability 6.1
constexpr unsigned RetId = ~0u;        // exit id of a region path that returns

// Fields of vokcuemu::detail::thread_state (builtins.hpp), by 32-bit word.
enum Field : int { TX = 0, TY, TZ, BX, BY, BZ, BDX, BDY, BDZ, GDX, GDY, GDZ, MODE, COUNT, FIBERED, LANE, NEXT, NumFields };
constexpr int ModeThread = 1;

// What a call in a kernel body is, for the transformation.
enum class CallKind {
    Barrier,       // __syncthreads and its counting forms
    YieldPoint,    // the engine's yield after atomics, fences and sleeps: nothing to do in a loop
    BlockConstant, // dynamic shared memory and its size: the same for every thread of the block
    ErrorPath,     // reports the running thread and stops the launch (assert, __trap)
    Harmless,      // reads no thread state and never waits (printf, malloc, the maths library)
    Warp,          // a warp collective: a meeting point of the whole block, its result folded once
    ActiveMask,    // __activemask: which lanes are together has no static answer
    Unknown
};
CallKind classifyCall(llvm::StringRef mangled, const std::string& demangled);

// The arguments of a barrier: its combining operation (0: plain) and its predicate.
//
// A warp collective of the full warp is a barrier too: every thread of the block stores its
// operand before it, and each thread computes its result after it, in the next region's loop,
// from the operands of its warp: a shuffle loads its source lane's, a vote or reduction reads its
// warp's fold, made once per warp before that loop (a match, rarer, is computed by the engine's
// vokcuemu_cbs_warp). Meeting the whole block where only the warp must meet orders nothing a
// program may rely on otherwise.
struct BarrierCall {
    llvm::CallInst* call;
    int op;
    llvm::BasicBlock* block = nullptr;  // the barrier's own block, once split
    llvm::Value* pred = nullptr;         // each thread's predicate, for a counting barrier
    llvm::AllocaInst* result = nullptr;  // their combination
    int warpOp = -1;                     // a warp collective's operation (vokcuemu::detail::warp_op)
    unsigned width = 32;                 // a shuffle's sub-warp width
    llvm::Type* valueTy = nullptr;       // the operands' type in `values`: i32 when they have 32 bits at most
    llvm::Value* values = nullptr;       // each thread's operand, 32 lanes of padding on either side
    llvm::Value* sources = nullptr;      // the operands the next region reads: a copy when it may write values
    llvm::Value* folds = nullptr;        // a vote's or reduction's result for each warp (a shuffle's: its lanes that arrived)
    llvm::Value* args = nullptr;         // a match: each thread's argument (null: argConst)
    llvm::Value* argConst = nullptr;     // the same for all threads
    llvm::Value* results = nullptr;      // a match: each thread's result, 64 bits
    llvm::LoadInst* placeholder = nullptr;  // the result until the kernel's exits are known
    // A mask that differs between threads: each lane's group of `width` lanes (a tile), which the
    // loops check at a block's start.
    llvm::Value* tileMask = nullptr;
};

struct Region {
    unsigned Id;                           // 0: from the entry; k: after barrier k
    llvm::BasicBlock* Start;
    llvm::SmallVector<llvm::BasicBlock*, 16> Blocks;  // original blocks, Start first
    llvm::DenseSet<llvm::BasicBlock*> Set;
    std::set<unsigned> Exits;
    llvm::ValueToValueMapTy VMap;          // original -> clone
    llvm::BasicBlock *Pre = nullptr, *PreN = nullptr, *Hx = nullptr, *Load = nullptr,
                     *LatchX = nullptr, *Done = nullptr;
    llvm::SmallVector<llvm::BasicBlock*, 4> ExitBlocks;
    llvm::Value *Tx = nullptr, *Ty = nullptr, *Tz = nullptr, *Lin = nullptr;
    bool Scalar = false;  // every instruction thread-independent and pure: runs once
    // Narrowed: the region starts with "if (threadIdx.x <pred> U)" whose other side does nothing,
    // so the x loop runs over the threads that take the branch only.
    bool Narrow = false;
    llvm::CmpInst::Predicate NarrowPred = llvm::CmpInst::ICMP_ULT;
    llvm::Value* NarrowU = nullptr;
    unsigned NarrowStep = 1;  // "if (threadIdx.x % Step == 0)": the x loop steps over the others
    // Warp-major copies: the region after this one's warp collective, when both run in one loop
    // over the warps (each warp's lanes through this region, its collective, then the next).
    Region* ChainNext = nullptr;
    Region* ChainHead = nullptr;  // the first region of this one's loop over warps
    llvm::PHINode* Warp = nullptr;  // a chain head's warp
    llvm::BasicBlock* WarpHead = nullptr;
    llvm::Value* Lane = nullptr;      // a warp-major lane loop's variable (not narrowed)
    llvm::Value* WarpBase = nullptr;  // and 32 times its warp
};

class Transformer {
public:
    // WarpMajor: the copy for 1-D blocks of whole warps, whose regions run as loops over warps
    // with a loop over 32 lanes inside, the regions between warp collectives in one such loop.
    // Lockstep: warp-synchronous volatile stores to shared memory meet the warp (insertLockstepPoints).
    Transformer(llvm::Function& F, bool Checked, bool WarpMajor = false, bool Lockstep = true);
    // Empty on success, else why the kernel stays on fibers.
    std::string run();
    std::string summary() const;
    // Blocks of 1-D shape and whole warps go to W, the warp-major copy of this function.
    void dispatchToWarpMajor(llvm::Function* W);
    unsigned warpChains() const { return WarpChains; }
    unsigned warpCollectives() const { return WarpCollectives; }
    unsigned lockstepPoints() const { return LockstepPoints; }

private:
    llvm::Function& F;
    llvm::Module& M;
    const llvm::DataLayout& DL;
    llvm::LLVMContext& Ctx;
    bool Checked;  // verify at run time that the live threads of a block leave a region alike
    bool WarpMajor;
    bool Lockstep;
    unsigned WarpChains = 0;  // loops over warps that hold more than one region
    llvm::Type* I8;
    llvm::Type* I32;
    llvm::Type* I64;

    llvm::BasicBlock* CbsEntry = nullptr;
    llvm::BasicBlock* OrigEntry = nullptr;
    llvm::GlobalVariable* State = nullptr;
    llvm::Value* FieldVal[NumFields] = {};
    llvm::Instruction* Placeholder[3] = {};
    llvm::Instruction* LinOrig = nullptr;  // the linear thread index, in original code
    llvm::Value* Count = nullptr;          // threads in the block
    llvm::AllocaInst* NextId = nullptr;    // the exit the live threads took from a region
    // Threads that returned: a per-thread byte, and whether any did (only with early returns).
    bool Masked = false;
    llvm::Value* ExitedArr = nullptr;
    llvm::AllocaInst* AnyExited = nullptr;
    // Per-worker scratch memory for the per-thread arrays: one call at entry, its size set last.
    llvm::CallInst* Scratch = nullptr;
    uint64_t ScratchBytes = 0;
    llvm::FunctionCallee DivergedFn;  // checked builds: reports threads that left a region apart

    std::vector<BarrierCall> Barriers;
    llvm::DenseMap<llvm::BasicBlock*, unsigned> BarrierId;  // barrier block -> id (1..n)
    std::deque<Region> Regions;
    llvm::DenseMap<unsigned, Region*> RegionById;
    llvm::DenseSet<llvm::Value*> Divergent;
    llvm::DenseSet<llvm::BasicBlock*> DivBlocks;  // run under thread-dependent control flow
    llvm::DenseSet<llvm::Value*> UniformLoads;    // combined barrier predicates
    llvm::DenseMap<llvm::Instruction*, Region*> HoistedOnce;
    llvm::DenseMap<llvm::Instruction*, llvm::Value*> Slots;  // original value -> its array
    llvm::DenseMap<llvm::Instruction*, std::pair<llvm::Instruction*, Region*>> CloneOrigin;
    unsigned NextBarrierId = 1;
    unsigned WarpCollectives = 0;
    unsigned ImplicitBarriers = 0, ScalarRegions = 0, NarrowRegions = 0, RematCount = 0, ParallelLoops = 0,
             ArrayedAllocas = 0, DemotedAtomics = 0;

    // prepare.cpp
    std::string rewriteBuiltins();
    std::string checkCalls();
    void placeBarrierPredicates();
    std::string checkWarpCall(llvm::CallInst* CB, const std::string& Name);
    void splitBarriers();
    std::string arrayAllocas();
    llvm::Value* scratchArray(uint64_t BytesPerThread, llvm::Align A, const llvm::Twine& Name, unsigned Pad = 0);
    void foldConstants();
    // collectives.cpp
    void placeWarpOperands();
    void expandWarpResults();
    llvm::Value* shuffleResult(const BarrierCall& Bc, llvm::IRBuilder<>& B);
    // W: the one warp to fold (a warp-major chain), else all of them.
    void foldWarps(const BarrierCall& Bc, llvm::IRBuilder<>& B, const std::string& S, llvm::Value* W);
    void prepareCollective(const BarrierCall& C, llvm::IRBuilder<>& B, const std::string& S, llvm::Value* W);
    void formWarpChains();
    // warps.cpp
    bool warpUniform(llvm::Value* V, bool& UsesTx, unsigned Depth);
    void predicateWarpBranches();
    void guardWarpShape();
    bool blockShapeOnly(llvm::Value* V, unsigned Depth);
    void guardTileMasks();
    void insertLockstepPoints();
    unsigned LockstepPoints = 0;
    llvm::BasicBlock* EntryExit = nullptr;  // the entry's last block, whose first successor is the kernel
    bool NeedWarpShape = false;  // some branch is warp-uniform only in blocks of a known shape
    // A collective's operand in a warp-uniform arm -> the arm's block before it: only the threads
    // that take the arm store it, since no lane of another warp reads it.
    llvm::DenseMap<llvm::PHINode*, llvm::BasicBlock*> ArmOperands;
    // A 32-bit value whose bits a collective (met once per block) stores as its operand -> that
    // array, and the region after the collective, where it is read from there.
    llvm::DenseMap<llvm::Instruction*, std::pair<llvm::Value*, unsigned>> OperandCopies;
    unsigned PredicatedBranches = 0;
    // analysis.cpp
    void analyseUniformity();
    void insertImplicitBarriers();
    std::string checkSpinLoops();
    std::string formRegions();
    std::string checkUniformExits();
    void classifyRegions();
    bool uniformScalar(llvm::Instruction* Orig);
    // loops.cpp
    void buildRegionLoops();
    void buildWarpLanes(Region& R, llvm::BranchInst* PreBr, llvm::Value* Lo, llvm::Value* Hi, const std::string& S);
    void cloneRegions();
    void fixCrossRegionValues();
    void fixCrossRegionValuesAndLanes();
    void splitWarpLane(Region& R);
    void markParallel();
    void demoteSharedAtomics();
    bool sharedMemory(llvm::Value* P);
    llvm::DenseSet<llvm::Value*> DynamicShared;
    bool DynamicSharedKnown = false;
    void finish();
    llvm::Value* slotFor(llvm::Instruction* Orig);
    llvm::Value* slotAddr(llvm::Value* Slot, llvm::Type* Ty, llvm::Value* Lin, llvm::IRBuilder<>& B);
    bool rematerialisable(llvm::Instruction* I, unsigned Depth);
    llvm::Value* resolve(llvm::Instruction* Orig, Region& R, llvm::Instruction* InsertBefore, unsigned Depth);
    llvm::Value* resolveAtThread0(llvm::Value* V, Region& R, llvm::Instruction* InsertBefore, unsigned Depth);
    bool isPlaceholder(const llvm::Value* V) const {
        return V == Placeholder[0] || V == Placeholder[1] || V == Placeholder[2];
    }
};

bool verbose();

// forward.cpp: loads of a block's lanes that stores before them in the block cover, replaced by
// the stored values; how many.
unsigned forwardStoredLanes(llvm::Function& F, llvm::AAResults& AA);

}  // namespace vokcu_cbs

#endif  // VOKCU_CBS_CBS_HPP
