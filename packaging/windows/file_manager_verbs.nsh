; "Convert to JPG" and "Open with" in Explorer, for the installer's template.
; Every key lies under SHCTX's Software\Classes: the user's own (HKCU) for a
; per-user install, the machine's (HKLM) for all users, as MultiUser set the
; shell's context. On Windows 11 the verbs are under "Show more options".
;
;   !insertmacro FILE_MANAGER_VERBS_INSTALL "$INSTDIR\bin\heic-to-jpg.exe"
;   !insertmacro FILE_MANAGER_VERBS_UNINSTALL
;
; Explorer starts a command-line verb once per selected item; the program
; gathers those starts into one window and one run. MultiSelectModel Player
; lifts Explorer's limit of 15 items a selection for such a verb.

!define FILE_MANAGER_VERB "HeicToJpg.ConvertToJpg"
!define FILE_MANAGER_PROGID "HeicToJpg.Photo"
!define FILE_MANAGER_APP "Applications\heic-to-jpg.exe"

!macro _FILE_MANAGER_CONVERT_VERB CLASS EXE
  WriteRegStr SHCTX "Software\Classes\${CLASS}\shell\${FILE_MANAGER_VERB}" "MUIVerb" "Convert to JPG"
  WriteRegStr SHCTX "Software\Classes\${CLASS}\shell\${FILE_MANAGER_VERB}" "Icon" '"${EXE}",0'
  WriteRegStr SHCTX "Software\Classes\${CLASS}\shell\${FILE_MANAGER_VERB}" "MultiSelectModel" "Player"
  WriteRegStr SHCTX "Software\Classes\${CLASS}\shell\${FILE_MANAGER_VERB}\command" "" '"${EXE}" --convert "%1"'
!macroend

!macro FILE_MANAGER_VERBS_INSTALL EXE
  ; "Convert to JPG" on photos, also when several are selected, and on folders.
  !insertmacro _FILE_MANAGER_CONVERT_VERB "SystemFileAssociations\.heic" "${EXE}"
  !insertmacro _FILE_MANAGER_CONVERT_VERB "SystemFileAssociations\.heif" "${EXE}"
  !insertmacro _FILE_MANAGER_CONVERT_VERB "Directory" "${EXE}"
  ; "Open with": the program's registration, and its type for the photos.
  WriteRegStr SHCTX "Software\Classes\${FILE_MANAGER_APP}" "FriendlyAppName" "HEIC to JPG Converter"
  WriteRegStr SHCTX "Software\Classes\${FILE_MANAGER_APP}\SupportedTypes" ".heic" ""
  WriteRegStr SHCTX "Software\Classes\${FILE_MANAGER_APP}\SupportedTypes" ".heif" ""
  WriteRegStr SHCTX "Software\Classes\${FILE_MANAGER_APP}\shell\open\command" "" '"${EXE}" "%1"'
  WriteRegStr SHCTX "Software\Classes\${FILE_MANAGER_PROGID}" "" "HEIC/HEIF photo"
  WriteRegStr SHCTX "Software\Classes\${FILE_MANAGER_PROGID}\DefaultIcon" "" '"${EXE}",0'
  WriteRegStr SHCTX "Software\Classes\${FILE_MANAGER_PROGID}\shell\open\command" "" '"${EXE}" "%1"'
  WriteRegStr SHCTX "Software\Classes\.heic\OpenWithProgids" "${FILE_MANAGER_PROGID}" ""
  WriteRegStr SHCTX "Software\Classes\.heif\OpenWithProgids" "${FILE_MANAGER_PROGID}" ""
  ; SHCNE_ASSOCCHANGED: Explorer reads the associations again.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
!macroend

!macro FILE_MANAGER_VERBS_UNINSTALL
  DeleteRegKey SHCTX "Software\Classes\SystemFileAssociations\.heic\shell\${FILE_MANAGER_VERB}"
  DeleteRegKey SHCTX "Software\Classes\SystemFileAssociations\.heif\shell\${FILE_MANAGER_VERB}"
  DeleteRegKey SHCTX "Software\Classes\Directory\shell\${FILE_MANAGER_VERB}"
  DeleteRegKey SHCTX "Software\Classes\${FILE_MANAGER_APP}"
  DeleteRegKey SHCTX "Software\Classes\${FILE_MANAGER_PROGID}"
  DeleteRegValue SHCTX "Software\Classes\.heic\OpenWithProgids" "${FILE_MANAGER_PROGID}"
  DeleteRegValue SHCTX "Software\Classes\.heif\OpenWithProgids" "${FILE_MANAGER_PROGID}"
  ; Keys of the types' own that are empty now; one another program uses stays.
  DeleteRegKey /ifempty SHCTX "Software\Classes\.heic\OpenWithProgids"
  DeleteRegKey /ifempty SHCTX "Software\Classes\.heif\OpenWithProgids"
  DeleteRegKey /ifempty SHCTX "Software\Classes\.heic"
  DeleteRegKey /ifempty SHCTX "Software\Classes\.heif"
  DeleteRegKey /ifempty SHCTX "Software\Classes\SystemFileAssociations\.heic\shell"
  DeleteRegKey /ifempty SHCTX "Software\Classes\SystemFileAssociations\.heif\shell"
  DeleteRegKey /ifempty SHCTX "Software\Classes\SystemFileAssociations\.heic"
  DeleteRegKey /ifempty SHCTX "Software\Classes\SystemFileAssociations\.heif"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
!macroend
