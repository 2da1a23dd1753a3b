// Each input is one call sequence played through both kernels (see
// tests/kernel/kernel_differential.h); the first difference aborts.

#include <cstdio>
#include <cstdlib>

#include "products/tonara/kernel/reference_kernel.h"
#include "products/tonara/kernel/transpose_kernel.h"
#include "tests/kernel/kernel_differential.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static velto::test::KernelDifferential both(*velto_transpose_kernel(),
                                                *velto_transpose_reference_kernel());
    velto::test::ByteSource in(data, size);
    if (!both.run(in)) {
        std::fprintf(stderr, "kernels differ: %s\n", both.failure().c_str());
        std::abort();
    }
    return 0;
}
