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
};

}  // namespace murro
