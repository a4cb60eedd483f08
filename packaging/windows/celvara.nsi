; Celvara's Windows installer. Per user by default, so no administrator rights: the
; program goes to %LOCALAPPDATA%\Programs\Celvara; its data stays in %APPDATA%\Celvara
; and the shared folder wherever the owner chose, and the uninstaller touches neither.
; /S installs (or uninstalls) silently: the panel's update hand-off runs it that way.
; makensis -DVERSION=1.0.0 -DPROGRAM_DIR=<folder of celvara.exe> -DICON=<cloud.ico>
;          -DFILE_LIST=<its files as Delete lines> -DOUTPUT=<Celvara_Instalador.exe> celvara.nsi
Unicode true
Target amd64-unicode
!include "MUI2.nsh"
!include "FileFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Celvara"

Name "Celvara"
OutFile "${OUTPUT}"
InstallDir "$LOCALAPPDATA\Programs\Celvara"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel user
SetCompressor /SOLID lzma
Icon "${ICON}"
UninstallIcon "${ICON}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "Celvara"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "Instalador de Celvara"
VIAddVersionKey /LANG=0 "LegalCopyright" "Celvara"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\celvara.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir Celvara"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

Section "Celvara"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${PROGRAM_DIR}/*.*"
  WriteUninstaller "$INSTDIR\desinstalar.exe"
  CreateDirectory "$SMPROGRAMS\Celvara"
  CreateShortcut "$SMPROGRAMS\Celvara\Celvara.lnk" "$INSTDIR\celvara.exe" "" "$INSTDIR\cloud.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Celvara"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Celvara"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\cloud.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\desinstalar.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\desinstalar.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ; Only the files this installer put there, one by one: a folder holding a portable
  ; config.json is also the data directory, and that stays.
  !include "${FILE_LIST}"
  Delete "$INSTDIR\desinstalar.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Celvara\Celvara.lnk"
  RMDir "$SMPROGRAMS\Celvara"
  ; The program's own start-up shortcut would point at nothing once it is gone.
  Delete "$SMSTARTUP\Celvara.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
