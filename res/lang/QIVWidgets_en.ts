<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QIVMessageBox</name>
    <message>
        <source>QPushButtonClose</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>QPushButtonOK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>QPushButtonCancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>QPushButtonYes</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>QPushButtonNo</source>
        <translation>No</translation>
    </message>
    <message>
        <source>QPushButtonRetry</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>QPushButtonIgnore</source>
        <translation>Ignore</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>Tips</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
</context>
<context>
    <name>QIVChildWindow</name>
    <message>
        <source>ChildWindowTitle</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>QIVChildWindow_QPushButtonOK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>QIVChildWindow_QPushButtonCancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>QPushButtonOK</source>
        <translation type="obsolete">OK</translation>
    </message>
    <message>
        <source>QPushButtonCancel</source>
        <translation type="obsolete">Cancel</translation>
    </message>
</context>
</TS>
