; Installer of Vandrel Ping for Windows: one program file in Program Files, a
; Start-menu shortcut, an uninstaller and an entry in the installed-programs
; list. Built by CMake (packaging/windows/CMakeLists.txt), which defines:
;   VP_VERSION   the project's version, four numbers (1.0.0.0)
;   VP_PROGRAM   the path of vandrel-ping.exe in the build tree
;   VP_OUTFILE   the path of the installer to write
;   VP_BITS      32 or 64: which Windows the program was built for
; and, when the program has an icon:
;   VP_ICON      the program's icon, for the installer and the uninstaller
; Both /S (silent) installs and uninstalls work without any other option.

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

Function un.onInit
  !insertmacro VP_MACHINE_WIDE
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
  WriteRegStr HKLM "${VP_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${VP_UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${VP_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${VP_UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as the installed-programs list reads it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${VP_UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  Delete "${VP_SHORTCUT}"
  Delete "$INSTDIR\${VP_EXE}"
  Delete "$INSTDIR\${VP_UNINSTALLER}"
  ; Without /r: files a user put there are kept, and so is the folder.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${VP_UNINSTALL_KEY}"
SectionEnd
