#pragma once
// Switches the SDK keeps in the host's defaults store across launches. A
// value of the wrong type reads as if it were absent.
namespace murro {

class AppFlags {
 public:
  AppFlags() = delete;

  // On unless stored off.
  static bool isUserInUs();
  static bool isSurveyingEnabled();

  // Off unless stored on. The setters flush, so the state survives the
  // process ending right after.
  static bool sdkStarted();
  static void setSdkStarted(bool value);
  static bool permanentlyStopped();
  static void setPermanentlyStopped(bool value);

  // Not kept across launches: raised by the host's test hooks that pull the
  // configuration (the data check and the forced pull), lowered when the
  // data check's upload has answered. Off at process start; thread-safe.
  static bool debugNotifications();
  static void setDebugNotifications(bool value);
};

}  // namespace murro
