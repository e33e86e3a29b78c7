; Flash Loader script for U-Boot's console: loads app.srec into RAM through U-Boot's "loads".
; Run it from this folder, with this folder's LoaderDefault.ini:
;   flash-loader-cli --port /dev/ttyUSB0 uboot.sld
; app.srec is made from app.bin by make-srec.sh (objcopy -I binary -O srec, CRs removed); its
; records carry the RAM address 0x40200000.

; A fixture that wires DTR to the board's reset starts from a fresh boot: DTR dropped for 100 ms,
; raised again, then 2 s for U-Boot to reach its prompt (_TC below stops the autoboot). Only a
; comment here: QEMU serves U-Boot's console on a pseudo-terminal, which has no control lines
; (and QEMU's UART wires none to a reset); there _SL would end the script with "Error! _SL DTR 0
; 100: /dev/pts/N has no DTR line: a pseudo-terminal has no modem lines. Exiting script."
;   _SL DTR 0 100
;   _SL DTR 1 2000

; Make sure U-Boot's prompt "=> " answers. "echo" prints only an empty line, and as U-Boot's last
; command it is what the lone carriage returns that the loader sends later repeat.
_TC "echo^M"

; Ask for the version and branch on it. The reply is kept without its CRs and LFs, so a text
; inside one of its lines is what a comparison can find.
_QC "version"
_CS "U-Boot 2023.01" _DM "U-Boot 2023.01 answers: loading app.srec to 0x40200000."

; The upload header line "loads 0 # 0x40200000 SIZE CHECKSUM VERSION": U-Boot runs "loads 0"
; (its shell ignores the rest after '#'), then reads the S-records that follow. It needs no
; echo of them and answers with its prompt when the end record arrives.
_LC "loads 0 #"
_LF app.srec
_LA 0x40200000
_LV 1.0
; Only a U-Boot gets the upload.
_CS "U-Boot" _LD

_FI
