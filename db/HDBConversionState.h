#ifndef DB_HDBCONVERSIONSTATE_H_
#define DB_HDBCONVERSIONSTATE_H_

// The driver that brings the database application's stored data of older
// versions to "9.0" in slices of at most 30 seconds, one slice per web
// request: the conversion page calls RunStep once per request and asks for
// itself again while the answer is 1.
//
// Step 1 converts every database, template and the data root through the
// converter chain (HDBJuvet80ToTamvik90); step 2 moves the per-user
// settings of the older standalone product ("<data>/users/<old ID>.odbx",
// root "Profile") into each user's personal file
// ("<data>/personal/<ID>.odbx", root "Personal"); step 3 is "finished".
//
// Between requests the position lives in session cookies ("NextStep",
// "NextID", "ConvertPersonal", decimal; missing or empty reads 0) mirrored
// into the data root's "Convert". The browser session that started the
// conversion is named by the cookie "SSID" (48 lower-case hexadecimal
// characters, the session-ID form; any other text is refused before it can
// reach a path) and owns an empty marker file "<data>/convert/<SSID>";
// while that directory exists no other session drives the conversion.
//
// A request cut off by a crash loses nothing committed: every database,
// template and user is committed before the next one starts (a user's old
// file goes only once his settings are in his personal file and his list
// rows in the main database), a browser whose answer never arrived repeats
// the slice from its last saved state (the converters skip what is
// converted already), and the conversion directory goes only once the
// finish is in the file.
//
// Only the system administrator (or a command-line run) may start or drive
// a conversion: it rewrites all data and deletes users' old files. A
// command-line run has no browser: it keeps the state in the process (Load,
// Save and Clear use that instead of cookies), so that it calls RunStep
// until the answer is 0. Every command-line run owns the conversion under
// the one token "command-line" (no session ID, so no browser can present
// it) and holds a lock on its marker while it drives: the next command-line
// run takes over the marker of a killed one, and keeps out while the lock's
// holder lives.

#include <cstdint>

class HString;

struct HDBConversionState {
    int32_t NextStep = 0;         // 0 new, 1 databases, 2 personal data, 3 finished
    uint32_t NextID = 0;          // database, template or user to resume at
    int32_t ConvertPersonal = 0;  // 1 when step 2 has work to do

    // One slice: 1 more to do, 0 nothing (more) to do.
    int32_t RunStep();
    // The fields from the cookies.
    void Load();
    // The cookies from the fields ("SSID" sent again) and the data root's
    // "Convert" copy.
    void Save();
    // Deletes the four cookies.
    void Clear();
};

// The stored data is older than "9.0".
bool NeedsDBConversion();
// The conversion directory exists and this request's "SSID" has no marker
// in it (an empty or malformed token included).
bool IsOtherConversionRunning();
// Step 2 from the user resumeID (0: the first) on: 0 when done, else the
// user to resume at. A user whose old settings could not all be committed
// to his personal file (a file held by another process, one that cannot be
// made or written, an old profile that cannot be read whole) keeps his old
// file, and the answer is the first such user: the conversion stays
// unfinished and tries him again in the next slice. A user whose personal
// file the run itself holds open (the login user's "Personal" entry) is
// converted into it; his old file goes in the next slice, once the run
// has committed.
uint32_t ConvertPersonalData(HDBConversionState& state, uint32_t resumeID, int32_t startTime,
                             int32_t budget);
// Seconds the conversion waits for a user's file that another process
// holds (default and below 1: the data system's 10); tests shorten it.
void SetConversionBusyTimeout(int32_t seconds);

// "<data>/convert", built once per process.
const char* GetConvertDirectory();
// The data root's "Version" as a real; 0 when empty or without a data root.
double GetDBVersion();
// The system "Config" "Ver"; 0 without "Config".
int32_t GetConfigVersion();
// 9001.
int32_t GetCurrentBuild();
// The request's "SSID" token when it is a well-formed session ID; for a
// command-line run without one, "command-line"; else empty.
bool GetConversionToken(HString& out);

#endif  // DB_HDBCONVERSIONSTATE_H_
