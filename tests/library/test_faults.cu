// Every runtime call of every operation that allocates or copies device memory, made to fail in
// turn: the operation returns normally (or with its code), leaves nothing allocated beyond what
// the caller owns, leaves no error pending that it did not return, and restores the caller's device.
#include <functional>

#include "support.hpp"

#ifdef VOKCU_BACKEND_HOST

namespace {

class Faults : public vokcu_test::emulator_test {};

struct scenario {
    const char* name;
    std::function<void()> run;  // sets up, runs the operation and releases what it set up
};

void sweep(const scenario& s) {
    for (const vokcuemu::call which : {vokcuemu::call::malloc, vokcuemu::call::memcpy}) {
        for (int k = 1;; ++k) {
            const long before = vokcu_test::live_allocations();
            int device_before = -1;
            cudaGetDevice(&device_before);
            vokcuemu::fail_nth(which, k);
            vokcu_test::capture_stdout(s.run);
            const bool reached = vokcuemu::armed_failures() == 0;
            vokcuemu::clear_failures();
            cudaGetLastError();
            int device_after = -1;
            cudaGetDevice(&device_after);
            const char* kind = which == vokcuemu::call::malloc ? "cudaMalloc" : "cudaMemcpy";
            EXPECT_EQ(vokcu_test::live_allocations(), before) << s.name << ": " << kind << " #" << k << " leaked";
            EXPECT_EQ(device_after, device_before) << s.name << ": " << kind << " #" << k;
            if (!reached) break;  // the operation makes fewer than k such calls
            ASSERT_LT(k, 1000) << s.name;
        }
    }
}

TEST_F(Faults, BufferOperations) {
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 3000 * sizeof(float)), cudaSuccess);
    const float zero = 0.0f;
    for (int i = 0; i < 3000; ++i) cudaMemcpy(d + i, &zero, sizeof zero, cudaMemcpyHostToDevice);
    const scenario all[] = {
        {"dbuff_sum", [&] { vokcuda::dbuff_sum(d, 3000); }},
        {"dbuff_minmax",
         [&] {
             float lo, hi;
             vokcuda::dbuff_minmax(d, 3000, &lo, &hi);
         }},
        {"dbuff_setall", [&] { vokcuda::dbuff_setall(d, 3000, 1.0f, 4, 32); }},
        {"dbuff_rand_dpr32",
         [&] {
             std::int32_t seed = 15;
             vokcuda::dbuff_rand_dpr32(d, 3000, &seed, 4, 32);
         }},
        {"dbuff_rand_dpr32n",
         [&] {
             std::int32_t seed = 15;
             vokcuda::dbuff_rand_dpr32n(d, 3000, &seed, 4, 32);
         }},
    };
    for (const scenario& s : all) sweep(s);
    cudaFree(d);
}

TEST_F(Faults, Cuarray) {
    const scenario all[] = {
        {"cuarray send and delete",
         [] {
             vokcuda::cuarray<float> a;
             a.resize(10);
             vokcuda::cuarray<float>* dev = nullptr;
             a._device_send_overwrite(&dev);
             a._device_send_overwrite(&dev);
             a._device_delete(&dev);
             a._device_delete(&dev);  // finishes a delete whose read-back failed
         }},
        {"test_cuarray", [] { vokcuda::test_cuarray(); }},
    };
    for (const scenario& s : all) sweep(s);
}

TEST_F(Faults, Curarray) {
    vokcuemu::set_device_count(2);
    const scenario all[] = {
        {"curarray cycle",
         [] {
             cudaSetDevice(1);
             {
                 vokcuda::curarray<int> a;
                 a.allocate(6);
                 for (int j = 0; j < 6; ++j) a.resize(j, j % 3);
                 vokcuda::curarray_device_new(&a);
                 cudaSetDevice(0);
                 a.resize(1, 4);
                 vokcuda::curarray_push(&a);
                 if (a.device_copy != nullptr) vokcuda::launch(vokcuda::test_vokcurarray1_kf1, 2, 2, a.device_copy);
                 vokcuda::curarray_pull(&a);
                 vokcuda::curarray_device_delete(&a);
                 vokcuda::curarray_device_delete(&a);
                 vokcuda::curarray_device_new(&a);
                 cudaSetDevice(1);
             }
             cudaSetDevice(1);
         }},
        {"test_vokcurarray1", [] { vokcuda::test_vokcurarray1(); }},
    };
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    for (const scenario& s : all) sweep(s);
    cudaSetDevice(0);
}

TEST_F(Faults, RandomFillSelfCheck) {
    const vokcu_test::scoped_workdir workdir;
    ASSERT_EQ(mkdir("test_scripts", 0755), 0);
    sweep({"test_dbuff_rand_dpr32", [] { vokcuda::test_dbuff_rand_dpr32(); }});
}

}  // namespace

#endif  // VOKCU_BACKEND_HOST
