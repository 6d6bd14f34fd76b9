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
#include "scans/system/file_searcher.h"
#include "scans/system/help_files_scan.h"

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
    {kCategoryAppPaths,            0,    kNoScannerYet},
    // fonts
    {kCategoryFonts,               0,    kNoScannerYet},
    // static drivers (Windows 9x family)
    {kCategoryStaticDrivers,       0,    kNoScannerYet},
    // help files
    {kCategoryHelpFiles,           0,    &RunHelpFilesScan},
    // start-up entries
    {kCategoryStartup,             0,    kNoScannerYet},
    // sound events
    {kCategorySoundEvents,         0,    kNoScannerYet},
    // shared usage
    {kCategorySharedUsage,         0,    kNoScannerYet},
    // uninstall entries
    {kCategoryUninstall,           0,    kNoScannerYet},
    // shared libraries
    {kCategorySharedLibraries,     0,    kNoScannerYet},
    // kCategoryReserved9x scans nothing and has no row.
};

// The search the last search request runs over the main problem list.
constexpr FileSystemSearch kFileSystemSearch = &RunFileSearch;

}  // namespace

std::span<const ScanTableRow> ScanTable() { return kScanTable; }
FileSystemSearch TableFileSystemSearch() { return kFileSystemSearch; }

}  // namespace hivora
