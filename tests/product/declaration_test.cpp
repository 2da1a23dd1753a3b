// The declaration as the shell reads it: the table through paramCount() and
// paramDesc(), the slots past the product's table, and the refusal of a
// declaration the shell cannot run.

#include "product/declaration.h"
#include "product/params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace velto::product {
namespace {

// The fixture product's declaration, read only through the shell's interface.
TEST(Declaration, TheShellReadsTheTableThroughTheDeclaration) {
    const ProductDeclaration& product = thisProduct();
    ASSERT_EQ(declarationProblem(product), nullptr);
    ASSERT_EQ(paramCount(), product.paramCount);
    ASSERT_GT(paramCount(), 0u);
    for (uint32_t i = 0; i < paramCount(); ++i) {
        ASSERT_EQ(paramDesc(i), &product.params[i]);
        EXPECT_EQ(paramIndexForPath(product.params[i].path), int(i));
    }
    EXPECT_EQ(paramDesc(paramCount()), nullptr);
    EXPECT_EQ(paramIndexForPath("no.such.path"), -1);
    EXPECT_EQ(paramIndexForPath(nullptr), -1);

    // Stores are sized for kMaxParams: the product's slots start at its
    // defaults, the rest at 0.
    const ParamArray<double> defaults = paramDefaults();
    for (uint32_t i = 0; i < kMaxParams; ++i)
        EXPECT_EQ(defaults[i], i < paramCount() ? product.params[i].default_plain : 0.0) << i;
}

const velto_kernel_api* someKernel() {
    return thisProduct().kernel.api();
}

struct Refusal {
    const char* what;
    void (*spoil)(ProductDeclaration&, std::vector<velto_param_desc>&);
    const char* reasonHas; // null: accepted
};

TEST(Declaration, ADeclarationTheShellCannotRunIsRefusedWithItsReason) {
    const Refusal cases[] = {
        {"as declared", [](ProductDeclaration&, std::vector<velto_param_desc>&) {}, nullptr},
        {"no parameters at all",
         [](ProductDeclaration& d, std::vector<velto_param_desc>&) {
             d.params = nullptr;
             d.paramCount = 0;
         },
         nullptr},
        {"more parameters than the stores hold",
         [](ProductDeclaration& d, std::vector<velto_param_desc>& table) {
             table.resize(kMaxParams + 1, table.front());
             for (uint32_t i = 0; i < table.size(); ++i)
                 table[i].id = i;
             d.params = table.data();
             d.paramCount = uint32_t(table.size());
         },
         "kMaxParams"},
        {"exactly as many as the stores hold",
         [](ProductDeclaration& d, std::vector<velto_param_desc>& table) {
             table.resize(kMaxParams, table.front());
             for (uint32_t i = 0; i < table.size(); ++i)
                 table[i].id = i;
             d.params = table.data();
             d.paramCount = uint32_t(table.size());
         },
         nullptr},
        {"an id that is not its index",
         [](ProductDeclaration&, std::vector<velto_param_desc>& table) { table.back().id += 1; },
         "index"},
        {"a count without a table",
         [](ProductDeclaration& d, std::vector<velto_param_desc>&) { d.params = nullptr; },
         "no table"},
        {"a parameter without a path",
         [](ProductDeclaration&, std::vector<velto_param_desc>& table) {
             table.front().path = nullptr;
         },
         "path"},
        {"no kernel",
         [](ProductDeclaration& d, std::vector<velto_param_desc>&) { d.kernel.api = nullptr; },
         "kernel"},
        {"no name",
         [](ProductDeclaration& d, std::vector<velto_param_desc>&) { d.identity.name = nullptr; },
         "name"},
    };
    for (const Refusal& c : cases) {
        ProductDeclaration d = thisProduct();
        std::vector<velto_param_desc> table(d.params, d.params + d.paramCount);
        d.params = table.data();
        d.kernel.api = &someKernel;
        c.spoil(d, table);
        const char* reason = declarationProblem(d);
        if (c.reasonHas == nullptr) {
            EXPECT_EQ(reason, nullptr) << c.what << ": " << reason;
        } else {
            ASSERT_NE(reason, nullptr) << c.what;
            EXPECT_NE(std::strstr(reason, c.reasonHas), nullptr) << c.what << ": " << reason;
        }
    }
}

} // namespace
} // namespace velto::product
