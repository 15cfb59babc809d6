// The utility functions of the script API: bit operations, the clipboard,
// file verification and path pieces, registered as globals of the root table.
//
// Runs on the thread that owns the VM. The texts these functions give scripts
// come from storage of each function that its next call replaces.
#pragma once

// Registers, in order: vokBitAllOn, vokBitAnyOn, vokBitClear, vokBitOn,
// vokBitSet, vokBitToggle, vokBitToggleAll, vokCopyTextToClipboard,
// vokCopyTextFromClipboard, vokVerifyFile, vokAppendPathSeparator,
// vokGetFileName, vokGetPath, vokGetExtension.
void RegisterUtilityScriptAPI();
