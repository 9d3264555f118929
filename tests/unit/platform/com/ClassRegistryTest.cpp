/*
 * Tests the file-based COM class registry, which holds one tab-separated line per class: CLSID,
 * library, ProgID, version-independent ProgID, threading model, type library GUID and its version.
 * registerComClass replaces a class's line in place or appends it, and leaves comments and
 * unrelated lines alone. unregisterComClass removes a line. lookupComClass, lookupProgId and
 * parseComRegistry read the file and skip lines that are not classes. The tests also cover the
 * file mode, the error codes for bad entries and unusable paths, concurrent writers, and how the
 * registry path and library paths are resolved.
 */
#include "com/ClassRegistry.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "FileModes.h"
#include "TempFolder.h"
#include "platform/Files.h"
#include "platform/Folders.h"

namespace kora::com {
namespace {

using test::permissionsOf;
using test::ScopedEnv;
using test::TempFolder;
using test::UmaskScope;

constexpr CLSID kComponentClass{0x53A181BF, 0x5DE4, 0x4660, {0xAD, 0x4E, 0xB9, 0x8C, 0x95, 0xFD, 0x5C, 0x60}};
constexpr GUID kComponentTypeLib{
    0xD110D3D8, 0x40B2, 0x47DD, {0xBA, 0x0D, 0x97, 0x73, 0x3D, 0xB9, 0xC6, 0x28}};
constexpr CLSID kOtherClass{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

ComClassEntry componentEntry() {
    ComClassEntry entry;
    entry.clsid = kComponentClass;
    entry.library = "KoraLxGPKICryptATL.so";
    entry.progId = "KoraLxGPKICryptATL.KoraLxGPKICrypt.1";
    entry.versionIndependentProgId = "KoraLxGPKICryptATL.KoraLxGPKICrypt";
    entry.threadingModel = "Apartment";
    entry.typeLib = kComponentTypeLib;
    entry.typeLibVersion = "1.0";
    return entry;
}

// The default library path contains a blank, which must survive the tab-separated format
// unchanged.
ComClassEntry otherEntry(std::string library = "/opt/other lib/Other.so") {
    ComClassEntry entry;
    entry.clsid = kOtherClass;
    entry.library = std::move(library);
    return entry;
}

std::string fileText(const std::filesystem::path& path) {
    // "<missing>" makes a missing file compare unequal to any expected text.
    return platform::readWholeFile(path).value_or("<missing>");
}

TEST(ClassRegistry, registeredClassesReadBackWholeAndTheFileIsWorldReadable) {
    TempFolder temp;
    const auto registry = temp / "com-classes.reg";
    // Under umask 077 a plainly created file would be 0600. Expecting 0644 shows the registry sets
    // the mode itself.
    UmaskScope umask(077);
    ASSERT_EQ(registerComClass(componentEntry(), registry), S_OK);
    ASSERT_EQ(registerComClass(otherEntry(), registry), S_OK);
    EXPECT_EQ(permissionsOf(registry), 0644u);

    EXPECT_EQ(lookupComClass(kComponentClass, registry), componentEntry());
    EXPECT_EQ(lookupComClass(kOtherClass, registry), otherEntry());
    // Entries come back in registration order.
    EXPECT_EQ(parseComRegistry(fileText(registry)), (std::vector{componentEntry(), otherEntry()}));
    // The line holds the fields in this order, GUIDs braced in uppercase, ended by a newline.
    EXPECT_NE(
        fileText(registry).find("{53A181BF-5DE4-4660-AD4E-B98C95FD5C60}\tKoraLxGPKICryptATL.so\t"
                                "KoraLxGPKICryptATL.KoraLxGPKICrypt.1\tKoraLxGPKICryptATL.KoraLxGPKICrypt\t"
                                "Apartment\t{D110D3D8-40B2-47DD-BA0D-97733DB9C628}\t1.0\n"),
        std::string::npos);
    // An unknown CLSID and a missing file both give nullopt, not an error.
    EXPECT_EQ(lookupComClass(CLSID{0x99, 0, 0, {}}, registry), std::nullopt);
    EXPECT_EQ(lookupComClass(kComponentClass, temp / "missing.reg"), std::nullopt);
}

TEST(ClassRegistry, registeringAgainReplacesTheLineAndKeepsTheRest) {
    TempFolder temp;
    const auto registry = temp / "com-classes.reg";
    // A hand-written file mixes a comment, a non-class line and class lines, to check that
    // rewriting keeps everything else.
    std::ofstream(registry) << "# installed by hand\n"
                            << formatComRegistryLine(otherEntry()) << "\n"
                            << "not a class line\n"
                            << formatComRegistryLine(componentEntry()) << "\n"
                            << "# end\n";
    ComClassEntry moved = componentEntry();
    moved.library = "/usr/local/lib/koraveltra/KoraLxGPKICryptATL.so";
    // The replaced line keeps its place between "not a class line" and "# end".
    ASSERT_EQ(registerComClass(moved, registry), S_OK);
    EXPECT_EQ(fileText(registry), "# installed by hand\n" + formatComRegistryLine(otherEntry()) +
                                      "\nnot a class line\n" + formatComRegistryLine(moved) + "\n# end\n");

    ASSERT_EQ(unregisterComClass(kComponentClass, registry), S_OK);
    EXPECT_EQ(fileText(registry),
              "# installed by hand\n" + formatComRegistryLine(otherEntry()) + "\nnot a class line\n# end\n");
    EXPECT_EQ(lookupComClass(kComponentClass, registry), std::nullopt);

    const std::string before = fileText(registry);
    // S_FALSE means nothing was removed: the file is left as is, and a missing file is not
    // created.
    EXPECT_EQ(unregisterComClass(kComponentClass, registry), S_FALSE);
    EXPECT_EQ(fileText(registry), before);
    EXPECT_EQ(unregisterComClass(kComponentClass, temp / "missing.reg"), S_FALSE);
    EXPECT_FALSE(std::filesystem::exists(temp / "missing.reg"));
}

TEST(ClassRegistry, readingSkipsWhatIsNotAClassAndToleratesMissingOrExtraFields) {
    // Of these lines only three are kept. The comment, the blank line and the bad GUID are
    // skipped. The lone CLSID and the line with an empty library are skipped too, because a class
    // needs a library. Extra fields are ignored, a bad type-library GUID becomes nullopt while the
    // other fields stay, and the last line needs no newline.
    const std::string text =
        "# comment\n"
        "\n"
        "{53A181BF-5DE4-4660-AD4E-B98C95FD5C60}\tfirst.so\r\n"
        "{NOT-A-GUID}\tbroken.so\n"
        "{11111111-2222-3333-4444-555555555555}\n"
        "{11111111-2222-3333-4444-555555555555}\t\tProg.1\n"
        "{11111111-2222-3333-4444-555555555555}\tother.so\tP.1\tP\tBoth\tnot-a-guid\t2.0\tlater\n"
        "{53A181BF-5DE4-4660-AD4E-B98C95FD5C60}\tsecond.so";
    const auto entries = parseComRegistry(text);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].library, "first.so") << "CR of a CRLF line dropped";
    EXPECT_EQ(entries[0].progId, "");
    EXPECT_EQ(entries[1].library, "other.so");
    EXPECT_EQ(entries[1].threadingModel, "Both");
    EXPECT_EQ(entries[1].typeLib, std::nullopt);
    EXPECT_EQ(entries[1].typeLibVersion, "2.0");
    EXPECT_EQ(entries[2].library, "second.so");

    TempFolder temp;
    std::ofstream(temp / "com-classes.reg") << text;
    // parseComRegistry returns both lines for the same CLSID, but lookup takes the later one.
    EXPECT_EQ(lookupComClass(kComponentClass, temp / "com-classes.reg")->library, "second.so")
        << "the last line wins";
}

TEST(ClassRegistry, progIdsMatchWithoutRegardToCase) {
    TempFolder temp;
    const auto registry = temp / "com-classes.reg";
    ASSERT_EQ(registerComClass(componentEntry(), registry), S_OK);
    ASSERT_EQ(registerComClass(otherEntry(), registry), S_OK);
    EXPECT_EQ(lookupProgId("KoraLxGPKICryptATL.KoraLxGPKICrypt.1", registry), kComponentClass);
    EXPECT_EQ(lookupProgId("koralxgpkicryptatl.koralxgpkicrypt", registry), kComponentClass);
    EXPECT_EQ(lookupProgId("KoraLxGPKICryptATL.KoraLxGPKICrypt.2", registry), std::nullopt);
    // Matching ignores case and needs the whole ProgID; the ".2" version does not match ".1".
    EXPECT_EQ(lookupProgId("", registry), std::nullopt)
        << "an empty ProgID never matches a class without one";
}

TEST(ClassRegistry, badEntriesAndUnusableFilesGiveTheirResults) {
    TempFolder temp;
    const auto registry = temp / "com-classes.reg";
    ComClassEntry tabbed = componentEntry();
    tabbed.progId = "Kora\tTab";
    ComClassEntry newline = componentEntry();
    newline.library = "a.so\nb.so";
    ComClassEntry noLibrary = componentEntry();
    noLibrary.library.clear();
    ComClassEntry nullClass = componentEntry();
    nullClass.clsid = CLSID_NULL;
    // A tab or newline in a field would break the line format, and an empty library or a null
    // CLSID cannot be looked up. Each case is refused before any file is written.
    for (const auto* entry : {&tabbed, &newline, &noLibrary, &nullClass})
        EXPECT_EQ(registerComClass(*entry, registry), E_INVALIDARG);
    EXPECT_FALSE(std::filesystem::exists(registry));

    // A missing folder fails on writing. A folder in place of the file fails already on reading,
    // for both register and unregister.
    EXPECT_EQ(registerComClass(componentEntry(), temp / "no-such-folder" / "com-classes.reg"),
              REGDB_E_WRITEREGDB);
    std::filesystem::create_directory(temp / "folder.reg");
    EXPECT_EQ(registerComClass(componentEntry(), temp / "folder.reg"), REGDB_E_READREGDB);
    EXPECT_EQ(unregisterComClass(kComponentClass, temp / "folder.reg"), REGDB_E_READREGDB);
}

TEST(ClassRegistry, concurrentRegistrationsLoseNoLine) {
    TempFolder temp;
    const auto registry = temp / "com-classes.reg";
    constexpr int kPerThread = 20;
    // Data2 takes the thread number and Data3 the loop index, so the two threads write 40 distinct
    // CLSIDs. A lost read-modify-write would leave fewer than 40 lines.
    auto registerMany = [&registry](std::uint16_t thread) {
        for (int i = 0; i < kPerThread; ++i) {
            ComClassEntry entry = otherEntry("lib" + std::to_string(i) + ".so");
            entry.clsid.Data2 = thread;
            entry.clsid.Data3 = static_cast<std::uint16_t>(i);
            EXPECT_EQ(registerComClass(entry, registry), S_OK);
        }
    };
    std::thread first(registerMany, std::uint16_t{1});
    std::thread second(registerMany, std::uint16_t{2});
    first.join();
    second.join();
    EXPECT_EQ(parseComRegistry(fileText(registry)).size(), 2u * kPerThread);
}

TEST(ClassRegistry, fileSitsBesideTheProgramsUnlessTheEnvironmentNamesIt) {
    // An empty value and a relative path are both ignored, and the registry falls back to the
    // program folder.
    for (const char* ignored : {"", "relative/com-classes.reg"}) {
        ScopedEnv unset("KORAVELTRA_COM_REGISTRY", ignored);
        EXPECT_EQ(comRegistryPath(), platform::programFolder() / "com-classes.reg") << ignored;
    }
    ScopedEnv set("KORAVELTRA_COM_REGISTRY", "/somewhere/else.reg");
    EXPECT_EQ(comRegistryPath(), "/somewhere/else.reg");

    ComClassEntry entry = componentEntry();
    // A library named without a folder resolves against the registry file's folder, and ".." parts
    // are normalized away.
    EXPECT_EQ(resolveLibraryPath(entry, "/usr/lib/koraveltra/com-classes.reg"),
              "/usr/lib/koraveltra/KoraLxGPKICryptATL.so");
    entry.library = "/opt/kora/../kora/KoraLxGPKICryptATL.so";
    EXPECT_EQ(resolveLibraryPath(entry, "/usr/lib/koraveltra/com-classes.reg"),
              "/opt/kora/KoraLxGPKICryptATL.so");
    // A registry named without a folder still never yields a bare name that dlopen would
    // look up in the system's library folders.
    entry.library = "libc.so.6";
    EXPECT_TRUE(resolveLibraryPath(entry, "com-classes.reg").is_absolute());
}

} // namespace
} // namespace kora::com
