; Installer of Vandrel Ping for Windows: one program file in Program Files, a
; Start-menu shortcut, an uninstaller and an entry in the installed-programs
; list. Built by CMake (packaging/windows/CMakeLists.txt), which defines:
;   VP_VERSION   the project's version, four numbers (1.0.0.0)
;   VP_PROGRAM   the path of vandrel-ping.exe as shipped (stripped)
;   VP_OUTFILE   the path of the installer to write
;   VP_BITS      32 or 64: which Windows the program was built for
; and, when the program has an icon:
;   VP_ICON      the program's icon, for the installer and the uninstaller
; Both /S (silent) installs and uninstalls work without any other option.
;
; Uninstalling while the program runs removes nothing: a message box offers
; to retry once it is closed; a silent uninstall exits with status 2.
; An NSIS uninstaller started as plain "uninstall.exe" runs a copy of itself
; from the temporary folder and exits at once with status 0, whatever the
; copy does. QuietUninstallString therefore runs it in place (_?=), so that
; the caller gets the real status, and a copy started as it exits deletes
; the in-place uninstaller and its folder (un.onUninstSuccess).

!ifndef VP_VERSION | VP_PROGRAM | VP_OUTFILE | VP_BITS
  !error "VP_VERSION, VP_PROGRAM, VP_OUTFILE and VP_BITS must be defined (-D)"
!endif

!if ${VP_BITS} == 64
  Target amd64-unicode
!else
  Target x86-unicode
!endif

SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!define VP_NAME "Vandrel Ping"
!define VP_PUBLISHER "Vandrel"
!define VP_EXE "vandrel-ping.exe"
!define VP_UNINSTALLER "uninstall.exe"
!define VP_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VandrelPing"
!define VP_SHORTCUT "$SMPROGRAMS\${VP_NAME}.lnk"

Name "${VP_NAME}"
OutFile "${VP_OUTFILE}"
InstallDir "$PROGRAMFILES${VP_BITS}\${VP_NAME}"
; A later install goes where the earlier one went.
InstallDirRegKey HKLM "${VP_UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VP_VERSION}"
VIFileVersion "${VP_VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${VP_NAME}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VP_VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${VP_PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${VP_NAME} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VP_VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" ""

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

!define MUI_ABORTWARNING
!ifdef VP_ICON
  !define MUI_ICON "${VP_ICON}"
  !define MUI_UNICON "${VP_ICON}"
!endif
; No "run now" box on the finish page: the installer runs elevated, and the
; program started from it would inherit administrator rights.
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The shortcut and the uninstall entry are the machine's, not one user's,
; matching a program folder that every user shares.
!macro VP_MACHINE_WIDE
  SetShellVarContext all
  SetRegView ${VP_BITS}
!macroend

Function .onInit
  !if ${VP_BITS} == 64
    ${IfNot} ${RunningX64}
      MessageBox MB_OK|MB_ICONSTOP "This build of ${VP_NAME} needs 64-bit Windows." /SD IDOK
      Abort
    ${EndIf}
  !endif
  !insertmacro VP_MACHINE_WIDE
FunctionEnd

; 1 when the uninstaller cannot delete itself: it runs from the program's
; folder, or the starter of its temporary copy has not exited yet.
Var VP_IN_PLACE

Function un.onInit
  !insertmacro VP_MACHINE_WIDE
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/FINISH" $R1
  ${IfNot} ${Errors}
    Call un.FinishInPlace
    Quit
  ${EndIf}
FunctionEnd

; Started by an in-place uninstaller that has removed everything else: waits
; for it to exit, then deletes it and the folder. Runs as the temporary copy
; that NSIS makes, with $INSTDIR the folder.
Function un.FinishInPlace
  ; Only once the entry has gone: an uninstaller that has not run stays.
  ClearErrors
  ReadRegStr $R3 HKLM "${VP_UNINSTALL_KEY}" "UninstallString"
  ${IfNot} ${Errors}
    Return
  ${EndIf}
  ; A minute, in tenths of a second: the starter exits right after starting
  ; this copy.
  StrCpy $R2 600
  ${Do}
    Delete "$INSTDIR\${VP_UNINSTALLER}"
    ${IfNot} ${FileExists} "$INSTDIR\${VP_UNINSTALLER}"
      RMDir "$INSTDIR"
      Return
    ${EndIf}
    IntOp $R2 $R2 - 1
    ${If} $R2 <= 0
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
  Delete /REBOOTOK "$INSTDIR\${VP_UNINSTALLER}"
  RMDir /REBOOTOK "$INSTDIR"
FunctionEnd

Function un.onUninstSuccess
  ${If} $VP_IN_PLACE == 1
    ClearErrors
    Exec '"$INSTDIR\${VP_UNINSTALLER}" /FINISH'
    ${If} ${Errors}
      Delete /REBOOTOK "$INSTDIR\${VP_UNINSTALLER}"
      RMDir /REBOOTOK "$INSTDIR"
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "/oname=${VP_EXE}" "${VP_PROGRAM}"
  WriteUninstaller "$INSTDIR\${VP_UNINSTALLER}"

  CreateShortcut "${VP_SHORTCUT}" "$INSTDIR\${VP_EXE}" "" "$INSTDIR\${VP_EXE}" 0

  WriteRegStr HKLM "${VP_UNINSTALL_KEY}" "DisplayName" "${VP_NAME}"
  WriteRegStr HKLM "${VP_UNINSTALL_KEY}" "DisplayVersion" "${VP_VERSION}"
  WriteRegStr HKLM "${VP_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${VP_EXE},0"
  WriteRegStr HKLM "${VP_UNINSTALL_KEY}" "Publisher" "${VP_PUBLISHER}"
  WriteRegStr HKLM "${VP_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${VP_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${VP_UNINSTALLER}"'
  ; _?= last and unquoted, as NSIS reads it.
  WriteRegStr HKLM "${VP_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${VP_UNINSTALLER}" /S _?=$INSTDIR'
  WriteRegDWORD HKLM "${VP_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${VP_UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as the installed-programs list reads it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${VP_UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  ; A running program's file cannot be deleted. Deleting it comes first, so
  ; that while the program runs its shortcut and entry stay with it.
  retry:
  Delete "$INSTDIR\${VP_EXE}"
  ${If} ${FileExists} "$INSTDIR\${VP_EXE}"
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${VP_NAME} is running. Close it and try again." \
      /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Abort "${VP_NAME} is running: nothing was removed."
  ${EndIf}

  Delete "${VP_SHORTCUT}"
  DeleteRegKey HKLM "${VP_UNINSTALL_KEY}"
  Delete "$INSTDIR\${VP_UNINSTALLER}"
  ${If} ${FileExists} "$INSTDIR\${VP_UNINSTALLER}"
    StrCpy $VP_IN_PLACE 1
  ${Else}
    ; Without /r: files a user put there are kept, and so is the folder.
    RMDir "$INSTDIR"
  ${EndIf}
SectionEnd
