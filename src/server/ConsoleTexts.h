// The console's texts.

#pragma once

#include <string_view>

namespace fb {

// "%d" stands for a port written as a decimal integer.
inline constexpr std::string_view sCommands =
    "Enter a Command: \r\n"
    "   - \"start\" to start the server\r\n"
    "   - \"stop\" to stop the server\r\n"
    "   - \"set port\" to change the default port\r\n"
    "   - \"status\" for Server status\r\n"
    "   - \"help\" to show commands\r\n"
    "   - \"exit\" to close the application";
inline constexpr std::string_view sArrow = "->";
inline constexpr std::string_view sServerRunning = "- The Server is already running";
inline constexpr std::string_view sStartingServer = "- Starting HTTP Server on port %d";
inline constexpr std::string_view sPortInUse = "- Error: Port %d already in use";
inline constexpr std::string_view sPortSet = "- Port set to %d";
inline constexpr std::string_view sStoppingServer = "- Stopping Server";
inline constexpr std::string_view sServerStopped = "- Server Stopped";
inline constexpr std::string_view sServerNotRunning = "- The Server is not running";
inline constexpr std::string_view sInvalidCommand = "- Error: Invalid Command";
inline constexpr std::string_view sIndyVersion = "- Indy Version: ";
inline constexpr std::string_view sActive = "- Active: ";
inline constexpr std::string_view sPort = "- Port: ";
inline constexpr std::string_view sSessionID = "- Session ID CookieName: ";

// The command words, compared with the line in lower case.
inline constexpr std::string_view cCommandStart = "start";
inline constexpr std::string_view cCommandStop = "stop";
inline constexpr std::string_view cCommandStatus = "status";
inline constexpr std::string_view cCommandHelp = "help";
inline constexpr std::string_view cCommandSetPort = "set port";
inline constexpr std::string_view cCommandExit = "exit";

/// The listener's session cookie name; only "status" shows it.
inline constexpr std::string_view cSessionCookieName = "KRVovedOvirAzozizeDESessionID";

}  // namespace fb
