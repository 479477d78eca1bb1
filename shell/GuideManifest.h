#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "shell/GuideDefinition.h"

// A first-run guide manifest: {"version": n, "guides": [callout, ...]}.
struct GuideManifest {
  struct Entry {
    GuideDefinition definition;  // without its target
    QString targetName;          // object name of the control it points at
  };
  int version = 0;
  QList<Entry> entries;

  // False when the bytes are empty or not JSON; absent or mistyped members
  // read as 0 or empty.
  static bool parse(const QByteArray& bytes, GuideManifest& out);
};
