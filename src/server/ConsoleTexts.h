// The console's texts.

#pragma once

#include <string_view>

namespace fb {

// "%d" stands for a port written as a decimal integer.
inline constexpr std::string_view kCommands =
    "Enter a Command: \r\n"
    "   - \"start\" to start the server\r\n"
    "   - \"stop\" to stop the server\r\n"
    "   - \"set port\" to change the default port\r\n"
    "   - \"status\" for Server status\r\n"
    "   - \"help\" to show commands\r\n"
    "   - \"exit\" to close the application";
inline constexpr std::string_view kArrow = "->";
inline constexpr std::string_view kServerRunning = "- The Server is already running";
// Format puts the port in place of %d: port 8081 gives "- Starting HTTP Server on port 8081".
inline constexpr std::string_view kStartingServer = "- Starting HTTP Server on port %d";
// Shown both when the probe finds the port busy and when "set port" gets a port of zero or below.
inline constexpr std::string_view kPortInUse = "- Error: Port %d already in use";
inline constexpr std::string_view kPortSet = "- Port set to %d";
inline constexpr std::string_view kStoppingServer = "- Stopping Server";
inline constexpr std::string_view kServerStopped = "- Server Stopped";
inline constexpr std::string_view kServerNotRunning = "- The Server is not running";
inline constexpr std::string_view kInvalidCommand = "- Error: Invalid Command";
// ShowStatus appends THttpListener::LibraryVersion() to this label.
inline constexpr std::string_view kLibraryVersion = "- Indy Version: ";
inline constexpr std::string_view kActive = "- Active: ";
inline constexpr std::string_view kPort = "- Port: ";
// In the status, this label is followed by kSessionCookieName.
inline constexpr std::string_view kSessionID = "- Session ID CookieName: ";

// The command words, compared with the line in lower case.
inline constexpr std::string_view kCommandStart = "start";
inline constexpr std::string_view kCommandStop = "stop";
inline constexpr std::string_view kCommandStatus = "status";
inline constexpr std::string_view kCommandHelp = "help";
// The only command matched as a line prefix; every occurrence of it is removed, and what remains
// is read as the port.
inline constexpr std::string_view kCommandSetPort = "set port";
// Also stops a running listener before the prompt returns.
inline constexpr std::string_view kCommandExit = "exit";

/// The listener's session cookie name; only "status" shows it.
inline constexpr std::string_view kSessionCookieName = "KRVovedOvirAzozizeDESessionID";

}  // namespace fb
