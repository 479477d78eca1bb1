// Process-wide settings the transport hands to its media layer.
#pragma once

#include <string>

class GLOBALDEF {
 public:
  static void setPeerType(int type);
  static int getPeerType();
  static void setStunUserName(const std::string& name);
  static std::string getStunUserName();
  static void setStunPassword(const std::string& password);
  static std::string getStunPassword();
  static void setLogLevel(int level);
  static void setExit(bool exit);
  static bool getExit();
};
