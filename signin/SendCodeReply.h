#pragma once

#include <QByteArray>
#include <QString>

// The gateway's answer to a request for a sign-in code (mobile or e-mail):
// {"code": number or decimal text, "message": text, "result": ...}.
struct SendCodeReply {
  enum Kind {
    NotAnObject,  // not a JSON object
    NoCode,       // "code" or "result" missing, or "code" unreadable
    Done,         // read; `code` 0 means the code was sent
  };
  Kind kind = NotAnObject;
  int code = 0;
  QString message;

  static SendCodeReply parse(const QByteArray& bytes);
};
