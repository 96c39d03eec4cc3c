#pragma once
// The program's name and version as shown to the user and written to the log.
#define FW_PROGRAM_NAME "Fistwright"
#define FW_VERSION "1.2.8"
