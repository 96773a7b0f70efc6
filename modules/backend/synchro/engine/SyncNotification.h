#pragma once

// What the host's user interface receives while a sync runs, posted through the transport.
namespace conduit::engine {

inline constexpr char TavoxClientSyncNotification[] = "TavoxClientSyncNotification";

// Keys of the notification's info.
inline constexpr char TavoxClientCurrentPhase[] = "TavoxClientCurrentPhase";
inline constexpr char TavoxClientPercentProgressionPhase[] = "TavoxClientPercentProgressionPhase";
inline constexpr char TavoxClientByteProgressionPhase[] = "TavoxClientByteProgressionPhase";
inline constexpr char TavoxClientRecordProgressionPhase[] = "TavoxClientRecordProgressionPhase";
inline constexpr char TavoxClientDataClassSyncing[] = "TavoxClientDataClassSyncing";
inline constexpr char TavoxClientDataClassProgressionPhase[] = "TavoxClientDataClassProgressionPhase";
inline constexpr char TavoxClientDoingResetPhase[] = "TavoxClientDoingResetPhase";
inline constexpr char TavoxClientStatus[] = "TavoxClientStatus";

// Phases.
inline constexpr char TavoxClientConnectingPhase[] = "TavoxClientConnectingPhase";
inline constexpr char TavoxClientDownloadingPhase[] = "TavoxClientDownloadingPhase";
inline constexpr char TavoxClientMinglingPhase[] = "TavoxClientMinglingPhase";
inline constexpr char TavoxClientUploadingPhase[] = "TavoxClientUploadingPhase";
inline constexpr char TavoxClientDisconnectingPhase[] = "TavoxClientDisconnectingPhase";
inline constexpr char KYVSyncStatusLogKey[] = "KYVSyncStatusLogKey";

// The status report: per standard data class, the changes the phone accepted.
inline constexpr char KYVSyncStatusAdded[] = "KYVSyncStatusAdded";
inline constexpr char KYVSyncStatusModified[] = "KYVSyncStatusModified";
inline constexpr char KYVSyncStatusDeleted[] = "KYVSyncStatusDeleted";

}  // namespace conduit::engine
