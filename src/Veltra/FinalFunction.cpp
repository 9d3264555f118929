/*
 * Shuts the service down under the processing lock: releases sessions oldest first until the table
 * reports none, deletes the .so files directly in the copy folder, then raises the stop flag.
 */
#include "FinalFunction.h"

#include <filesystem>
#include <mutex>

#include "ServiceState.h"
#include "VeltraSession/SessionTable.h"
#include "VeltraUtil/Log.h"

namespace kora::veltra {

namespace {

// Adapter libraries placed directly in the working folder.
void removeLibrariesIn(const std::filesystem::path& folder) {
    // A folder that cannot be opened leaves the iterator empty, so nothing is removed and nothing
    // is thrown.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code ignored;
        if (entry.path().extension() == ".so" && entry.is_regular_file(ignored))
            std::filesystem::remove(entry.path(), ignored);
    }
}

} // namespace

void veltraFinal() {
    // processPost holds the same lock, so no request is being dispatched while its session is
    // released.
    const std::lock_guard serialised(processingLock());
    logNormal("[VeltraFinal] ", "Start release all adapters");
    auto& table = session::sessionTable();
    // Ends when oldest() returns nothing, that is, when the table is empty.
    while (const auto index = table.oldest()) {
        logNormal("Release session index: ", *index);
        table.release(*index);
    }
    if (!serviceState().copyFolder.empty()) removeLibrariesIn(serviceState().copyFolder);
    logNormal("[VeltraFinal] ", "Release adapters success");
    logNormal("[VeltraFinal] ", "Ready to suicide");
    serviceState().stopRequested = true;
}

} // namespace kora::veltra
