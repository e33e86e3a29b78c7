; Flash Loader demo script. ./run plays it against the simulated unit flash-unit-sim.
; Lines whose first '_' or ';' is a ';' are comments; a command starts at its '_'.

; Put the unit into loader mode (answers with its loader prompt '>').
_TC "^M"

; Ask for the firmware version and branch on the reply.
_QC "VER"
_CS "VERSION 2" _DM "The unit runs firmware 2.x: updating application and configuration."
_CE "VERSION 2.1.0 APP" _FI

; Pause 2 s after each upload before asking for the prompt again.
_LP 2

; The application image: file, load address, version text, then send.
_LF demo.bin
_LA 0x08004000
_LV 2.1.0 app
_LD

; The configuration block, versioned by the file's date.
_LF demo-config.bin
_LA 0x0801F000
_LV DATE
_LD

_FI
