// The declaration as the shell reads it: the table through paramCount() and
// paramDesc(), the slots past the product's table, and the refusal of a
// declaration the shell cannot run.

#include "product/declaration.h"
#include "product/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace velto::product {
namespace {

// The fixture product's declaration, read only through the shell's interface.
TEST(Declaration, TheShellReadsTheTableThroughTheDeclaration) {
    const ProductDeclaration& product = thisProduct();
    // A null result means the declaration is accepted.
    ASSERT_EQ(declarationProblem(product), nullptr);
    ASSERT_EQ(paramCount(), product.paramCount);
    ASSERT_GT(paramCount(), 0u);
    for (uint32_t i = 0; i < paramCount(); ++i) {
        // Compares addresses: the shell must hand out the table's own entry, not a copy of it.
        ASSERT_EQ(paramDesc(i), &product.params[i]);
        // This also needs paths to be unique, since a path used twice could give back only one of
        // its two indexes.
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

// Asks the shared declaration, not the copy under test, so a copy whose kernel.api points here
// does not make the function call itself.
const velto_kernel_api* someKernel() {
    return thisProduct().kernel.api();
}

// `from` made a list of `count` entries with the given defaults.
velto_param_desc listParam(const velto_param_desc& from, int32_t count, double plain,
                           double normalized) {
    // Static, because the returned description keeps a pointer to it. It has three entries, so
    // count must not exceed 3.
    static constexpr const char* kEntries[] = {"a", "b", "c"};
    // The id, the path and whatever else is not set below stay those of `from`, so a refusal comes
    // from the list fields.
    velto_param_desc desc = from;
    desc.kind = VELTO_PARAM_KIND_LIST;
    desc.min = 0.0;
    // The last entry's index: 2 for three entries. With one entry or none it stays at 0 and does
    // not turn negative.
    desc.max = count > 1 ? double(count - 1) : 0.0;
    desc.step = 1.0;
    desc.default_plain = plain;
    desc.default_normalized = normalized;
    desc.value_count = count;
    desc.value_strings = count > 0 ? kEntries : nullptr;
    return desc;
}

// One case: a change made to a good declaration, and a piece of the reason expected for it.
struct Refusal {
    const char* what;
    // A plain function pointer, so the lambdas cannot capture. Edits to the table's entries reach
    // the declaration, whose params points into it; a case that resizes the table must set params
    // and paramCount again.
    void (*spoil)(ProductDeclaration&, std::vector<velto_param_desc>&);
    const char* reasonHas; // null: accepted
};

TEST(Declaration, ADeclarationTheShellCannotRunIsRefusedWithItsReason) {
    const Refusal cases[] = {
        {"as declared", [](ProductDeclaration&, std::vector<velto_param_desc>&) {}, nullptr},
        {"no parameters at all",
         [](ProductDeclaration& d, std::vector<velto_param_desc>&) {
             // A null table is accepted here because the count is 0 as well; a later case keeps
             // the count and is refused.
             d.params = nullptr;
             d.paramCount = 0;
         },
         nullptr},
        {"more parameters than the stores hold",
         [](ProductDeclaration& d, std::vector<velto_param_desc>& table) {
             table.resize(kMaxParams + 1, table.front());
             // The added entries are copies of the first and carry its id. Without new ids the
             // declaration would also break the rule that an id equals its index, and the reason
             // could be that one.
             for (uint32_t i = 0; i < table.size(); ++i)
                 table[i].id = i;
             d.params = table.data();
             d.paramCount = uint32_t(table.size());
         },
         "kMaxParams"},
        {"exactly as many as the stores hold",
         [](ProductDeclaration& d, std::vector<velto_param_desc>& table) {
             table.resize(kMaxParams, table.front());
             // Here the new ids are needed for the declaration to be accepted at all.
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
        // A list's plain value is an entry index, normalized over the last
        // index: the check must use the kind's own rule.
        {"a list of two entries defaulting to the second",
         [](ProductDeclaration&, std::vector<velto_param_desc>& table) {
             // The last index is 1, so entry 1 normalizes to 1 / 1 = 1.0, as declared.
             table.front() = listParam(table.front(), 2, 1.0, 1.0);
         },
         nullptr},
        {"a list of one entry",
         [](ProductDeclaration&, std::vector<velto_param_desc>& table) {
             // Both defaults are 0 and agree with each other, which leaves the count as the thing
             // to refuse.
             table.front() = listParam(table.front(), 1, 0.0, 0.0);
         },
         "fewer than 2 entries"},
        {"a list of no entries",
         [](ProductDeclaration&, std::vector<velto_param_desc>& table) {
             table.front() = listParam(table.front(), 0, 0.0, 0.0);
         },
         "fewer than 2 entries"},
        {"a list default that is not its entry's normalized form",
         [](ProductDeclaration&, std::vector<velto_param_desc>& table) {
             // With three entries the last index is 2, so entry 1 normalizes to 1 / 2 = 0.5, not
             // the 1.0 given.
             table.front() = listParam(table.front(), 3, 1.0, 1.0);
         },
         "default_normalized"},
        {"a default_normalized within 1e-9 of its plain default's",
         [](ProductDeclaration&, std::vector<velto_param_desc>& table) {
             // Worked out afresh from the plain default, so that rounding in the product's own
             // table does not add to the 1e-10.
             table.back().default_normalized =
                 toNormalized(table.back(), table.back().default_plain) + 1e-10;
         },
         nullptr},
        {"a default_normalized 1e-6 from its plain default's",
         [](ProductDeclaration&, std::vector<velto_param_desc>& table) {
             table.back().default_normalized =
                 toNormalized(table.back(), table.back().default_plain) - 1e-6;
         },
         "default_normalized"},
        {"a default_normalized outside 0 to 1",
         [](ProductDeclaration&, std::vector<velto_param_desc>& table) {
             table.back().default_plain = table.back().max;
             table.back().default_normalized = 1.5;
         },
         "default_normalized"},
        {"a default_normalized that is not a number",
         [](ProductDeclaration&, std::vector<velto_param_desc>& table) {
             // Comparisons with NaN are false, so a test of the form "difference > tolerance"
             // alone would let it through.
             table.back().default_normalized = std::nan("");
         },
         "default_normalized"},
        {"a toggle on by default announced as off",
         [](ProductDeclaration&, std::vector<velto_param_desc>& table) {
             // On a range of 0 to 1 the plain value 1 normalizes to 1, while 0 is announced.
             velto_param_desc& toggle = table.back();
             toggle.kind = VELTO_PARAM_KIND_TOGGLE;
             toggle.min = 0.0;
             toggle.max = 1.0;
             toggle.default_plain = 1.0;
             toggle.default_normalized = 0.0;
         },
         "default_normalized"},
        {"no kernel",
         [](ProductDeclaration& d, std::vector<velto_param_desc>&) { d.kernel.api = nullptr; },
         "kernel"},
        {"no name",
         [](ProductDeclaration& d, std::vector<velto_param_desc>&) { d.identity.name = nullptr; },
         "name"},
    };
    for (const Refusal& c : cases) {
        ProductDeclaration d = thisProduct();
        // The cases edit this copy, so the product's own table stays as it is for the next case
        // and for other tests.
        std::vector<velto_param_desc> table(d.params, d.params + d.paramCount);
        d.params = table.data();
        // Set before spoil runs, so that the "no kernel" case can take it away again.
        d.kernel.api = &someKernel;
        c.spoil(d, table);
        const char* reason = declarationProblem(d);
        if (c.reasonHas == nullptr) {
            // The message is built only when the check fails, and then reason is not null.
            EXPECT_EQ(reason, nullptr) << c.what << ": " << reason;
        } else {
            // Must stop the test here, since strstr below cannot take a null reason.
            ASSERT_NE(reason, nullptr) << c.what;
            EXPECT_NE(std::strstr(reason, c.reasonHas), nullptr) << c.what << ": " << reason;
        }
    }
}

} // namespace
} // namespace velto::product
