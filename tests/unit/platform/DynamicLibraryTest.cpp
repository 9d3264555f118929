/*
 * Checks the wrapper around the system's dynamic loader. A failed load keeps the loader's message,
 * and a symbol lookup either returns an address or records why it found none. Ownership of the
 * loaded handle moves with the object, so only one owner can unload it.
 */
#include <cstddef>
#include <fstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "platform/DynamicLibrary.h"

namespace {

using kora::platform::DynamicLibrary;

TEST(DynamicLibrary, aFileThatDoesNotLoadKeepsTheLoadersWords) {
    kora::test::TempFolder folder;
    const auto missing = folder / "missing.so";
    const DynamicLibrary absent = DynamicLibrary::load(missing);
    EXPECT_FALSE(absent.loaded());
    // The error must name the file, so it carries the loader's own text rather than a generic
    // message.
    EXPECT_NE(absent.error().find("missing.so"), std::string::npos) << absent.error();

    const auto notALibrary = folder / "text.so";
    { std::ofstream(notALibrary) << "not an ELF file"; }
    // Asking for lazy binding does not help a file that is not a shared object; the load still
    // fails with a reason.
    const DynamicLibrary text = DynamicLibrary::load(notALibrary, DynamicLibrary::Binding::lazy);
    EXPECT_FALSE(text.loaded());
    EXPECT_FALSE(text.error().empty());
}

TEST(DynamicLibrary, symbolsAreFoundOrTheirAbsenceExplainedAndOwnershipMoves) {
    DynamicLibrary libc = DynamicLibrary::load("libc.so.6");
    ASSERT_TRUE(libc.loaded()) << libc.error();
    using Strlen = std::size_t (*)(const char*);
    const auto length = libc.function<Strlen>("strlen");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("four"), 4u);
    // A missing symbol gives nullptr, and error() then names that symbol.
    EXPECT_EQ(libc.symbol("kv_no_such_symbol"), nullptr);
    EXPECT_NE(libc.error().find("kv_no_such_symbol"), std::string::npos) << libc.error();

    DynamicLibrary moved = std::move(libc);
    EXPECT_FALSE(libc.loaded()); // NOLINT(bugprone-use-after-move): the moved-from owner is empty
    EXPECT_TRUE(moved.loaded());
    EXPECT_TRUE(moved.unload());
    EXPECT_FALSE(moved.loaded());
    // unload() on an object that holds nothing reports success.
    EXPECT_TRUE(moved.unload()); // nothing left to close
}

} // namespace
