#pragma once

// Gives the camera tile's event button its dialogs: the vendor-cloud event
// dialog for a camera whose profile says the vendor cloud keeps its events
// (cloud-storage kind 1), the platform dialog for every other camera.
void registerEventDialogBuilders();
