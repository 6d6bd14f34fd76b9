// What runs: every scanner of the component, by category and order, and the file-system
// search. A root of category N runs the rows of N by ascending order within its one Scan
// call; a category whose scan is not built yet keeps a row with kNoScannerYet and scans
// nothing. Adding a scanner is one row here (and its header below).
#include <hivora/hivora.h>

#include "engine/scan_dispatch.h"
#include "scans/com/class_servers_scan.h"
#include "scans/com/class_subkeys_scan.h"
#include "scans/com/file_extension_scan.h"
#include "scans/com/progid_scan.h"
#include "scans/system/app_paths_scan.h"
#include "scans/system/file_searcher.h"
#include "scans/system/fonts_scan.h"
#include "scans/system/help_files_scan.h"
#include "scans/system/shared_libraries_scan.h"
#include "scans/system/shared_usage_scan.h"
#include "scans/system/sound_events_scan.h"
#include "scans/system/startup_entries_scan.h"
#include "scans/system/static_drivers_scan.h"
#include "scans/system/uninstall_scan.h"

namespace hivora {
namespace {

// One line per row; the comment line between categories keeps rows of different categories
// apart, so that changes to two of them merge without touching each other.
constexpr ScanTableRow kScanTable[] = {
    // category                   order  scanner
    // COM server registrations, then the ProgIDs and the file extensions
    {kCategoryClassServers,        0,    &RunClassServersScan},
    {kCategoryClassServers,        1,    &RunProgIdScan},
    {kCategoryClassServers,        2,    &RunFileExtensionScan},
    // what class keys refer to
    {kCategoryClassSubkeys,        0,    &RunClassSubkeysScan},
    // application paths
    {kCategoryAppPaths,            0,    &RunAppPathsScan},
    // fonts
    {kCategoryFonts,               0,    &RunFontsScan},
    // static drivers (Windows 9x family)
    {kCategoryStaticDrivers,       0,    &RunStaticDriversScan},
    // help files
    {kCategoryHelpFiles,           0,    &RunHelpFilesScan},
    // start-up entries
    {kCategoryStartup,             0,    &RunStartupEntriesScan},
    // sound events
    {kCategorySoundEvents,         0,    &RunSoundEventsScan},
    // shared usage
    {kCategorySharedUsage,         0,    &RunSharedUsageScan},
    // uninstall entries
    {kCategoryUninstall,           0,    &RunUninstallScan},
    // shared libraries
    {kCategorySharedLibraries,     0,    &RunSharedLibrariesScan},
    // kCategoryReserved9x scans nothing and has no row.
};

// The search the last search request runs over the main problem list.
constexpr FileSystemSearch kFileSystemSearch = &RunFileSearch;

}  // namespace

std::span<const ScanTableRow> ScanTable() { return kScanTable; }
FileSystemSearch TableFileSystemSearch() { return kFileSystemSearch; }

}  // namespace hivora
