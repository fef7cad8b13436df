// The install check: generates and stores the local install uid on the first run and queues the
// install record. Also the package-name rule that every record uses.
#pragma once

#include <string>
#include <string_view>

#include "platform/object.h"
#include "wire/data/app_install_data.h"

namespace driftace {

class AppInstall {
public:
    static constexpr std::string_view INSTALL_UID_KEY = "UniqueUidKey";
    static constexpr std::string_view VERSION_NAME_KEY = "AppVersionName";

    // The local uid as read or made by the install check; empty until it has run in this game.
    static std::string& sInstallUid();

    static void processData(engine::Component& host);
    static void PopulateData(AppInstallData& data);
    // Commas become "_" so that the model cannot split its pair.
    static std::string safeDeviceModel(std::string_view model);
    // The package-name setting, or with detection on the name found in the data paths.
    static std::string GetPackageNameString();
    // Detection: the part of `persistentDataPath` between the last "data/" before the first
    // "/files" and that "/files"; without both markers `applicationDataPath` unchanged.
    static std::string PackageNameFromPaths(std::string_view persistentDataPath, std::string_view applicationDataPath);
    // Where the program's own files live (the folder of the executable on the desktop).
    static std::string ApplicationDataPath();

    static void ResetForTests();

private:
    static engine::Ref<engine::Component>& sHost();
};

}  // namespace driftace
