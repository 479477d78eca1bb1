#pragma once

class QMovie;
class QWidget;

// Runs `movie` only while `shown` is on the screen: started when it is shown
// (with its window, its page or itself) and stopped when it is hidden. A
// waiting wheel of a hidden page or a closed splash screen then decodes no
// frame and wakes the GUI thread no more; one on the screen plays as before.
void playWhileShown(QMovie* movie, QWidget* shown);
