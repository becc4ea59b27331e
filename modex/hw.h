// modex/hw.h: the one door through which the Mode X driver and the player reach the PC: ports,
// video memory at A000h, the interrupt flag and the 08h vector, the BIOS services they call and
// the BIOS data words. Hosted, pc/ implements it with a model of the machine; on DOS, dos/
// implements each call as an instruction or two. Nothing here knows which world it is in.
#pragma once
#include <stdint.h>

// ---- The register map: every port and index the driver, the player and the PC model use -----
enum {
    // VGA
    portattr = 0x3C0,      // attribute controller: index (bit 5 set) then data, one port
    portattrread = 0x3C1,  // attribute data read
    portmisc = 0x3C2,      // miscellaneous output (write)
    portseq = 0x3C4,       // sequencer index
    portseqdata = 0x3C5,
    portpelmask = 0x3C6,   // DAC pel mask: ANDed with every pixel on its way to the DAC
    portdacread = 0x3C7,   // DAC read index (write), DAC state (read)
    portdacwrite = 0x3C8,  // DAC write index
    portdacdata = 0x3C9,   // DAC data: red, green, blue, then the index advances
    portmiscread = 0x3CC,  // miscellaneous output (read)
    portgc = 0x3CE,        // graphics controller index
    portgcdata = 0x3CF,
    portcrtc = 0x3D4,  // CRTC index (3B4h with a monochrome miscellaneous output)
    portcrtcdata = 0x3D5,
    portstatus1 = 0x3DA,   // input status 1 (read); resets the attribute flip-flop
    portmonobase = 0x3B0,  // the CRTC and input status 1 at 3Bxh instead of 3Dxh
    portcolourbase = 0x3D0,
    // Sequencer indices
    seqreset = 0x00,
    seqclocking = 0x01,  // bit 0 8-dot characters, bit 3 dot clock halved, bit 5 screen off
    seqmapmask = 0x02,
    seqmemorymode = 0x04,  // bit 2 clear: odd/even; bit 3 chain 4
    // Graphics controller indices
    gcsetreset = 0x00,
    gcenablesetreset = 0x01,
    gccolourcompare = 0x02,
    gcrotate = 0x03,  // data rotate and function select
    gcreadmap = 0x04,
    gcmode = 0x05,  // bits 1:0 write mode, bit 3 read mode
    gcmisc = 0x06,
    gccolourdontcare = 0x07,
    gcbitmask = 0x08,
    // CRTC indices
    crtchtotal = 0x00,
    crtchdisplayend = 0x01,
    crtcvtotal = 0x06,
    crtcoverflow = 0x07,
    crtcpresetrowscan = 0x08,  // bits 4:0 preset row scan, bits 6:5 byte panning
    crtcmaxscanline = 0x09,
    crtcstarthigh = 0x0C,
    crtcstartlow = 0x0D,
    crtcvretracestart = 0x10,
    crtcvretraceend = 0x11,  // bit 7 write-protects 00h-07h
    crtcvdisplayend = 0x12,
    crtcoffset = 0x13,
    crtcunderline = 0x14,
    crtcmodecontrol = 0x17,
    crtclinecompare = 0x18,
    crtccount = 0x19,  // registers 00h-18h
    // Attribute indices, as the attribute controller stores them
    attrindexmodecontrol = 0x10,  // bit 0 graphics, bit 5 split area not panned, bit 6 8-bit colour
    attrindexoverscan = 0x11,
    attrindexplaneenable = 0x12,
    attrindexpelpanning = 0x13,
    attrindexlast = 0x14,       // colour select; 00h-0Fh are the sixteen palette registers
    attrpaletteaddress = 0x20,  // palette address source: set, the screen shows
    // ... and as the driver writes them, palette address source set
    attrmodecontrol = attrindexmodecontrol | attrpaletteaddress,
    attrpelpanning = attrindexpelpanning | attrpaletteaddress,
    // Input status 1 bits
    status1displayoff = 0x01,
    status1vretrace = 0x08,
    // 8253/8254 timer and 8259A interrupt controller
    portpit0 = 0x40,  // channel 0 count, low byte then high byte
    portpit1 = 0x41,
    portpit2 = 0x42,
    portpitcontrol = 0x43,
    pitmode2lohi = 0x34,  // channel 0, low then high byte, mode 2, binary
    pitlatch0 = 0x00,     // latch channel 0
    portpic = 0x20,
    portpicmask = 0x21,
    piceoi = 0x20,  // non-specific end of interrupt
    // 8042 keyboard controller
    portkeyboard = 0x60,  // the scan code of the last key
};

// ---- Ports ----------------------------------------------------------------------------------
void hwoutb(uint16_t port, uint8_t value);
// One 16-bit write: the low byte goes to port, the high byte to port + 1, with no interrupt
// in between (index/data pairs of the sequencer, graphics controller and CRTC).
void hwoutw(uint16_t port, uint16_t value);
// count bytes from data to one port, in order (a palette load into the DAC's data port).
void hwoutblock(uint16_t port, const uint8_t* data, uint16_t count);
uint8_t hwinb(uint16_t port);

// ---- Video memory, segment A000h -------------------------------------------------------------
// Offsets are 16-bit and block forms wrap at 64 KB, so that no count can address outside the
// window. Every access goes through the VGA's
// sequencer map mask, graphics controller and latches exactly as a CPU access would.
uint8_t hwvideoread(uint16_t offset);
void hwvideowrite(uint16_t offset, uint8_t value);
void hwvideowriteblock(uint16_t offset, const uint8_t* data, uint32_t count);
void hwvideofill(uint16_t offset, uint8_t value, uint32_t count);  // count up to 65536
// count times: read the byte at source (loads the four latches), write a byte at destination
// (with bit mask 00h the latches are stored); both advance by one.
void hwvideolatchcopy(uint16_t destination, uint16_t source, uint32_t count);

// ---- Interrupts ------------------------------------------------------------------------------
void hwcli();
void hwsti();

// A far pointer to an interrupt handler, as the vector table holds it (segment:offset on DOS).
typedef uint32_t hwvector;
typedef void (*hwhandler)();
hwvector hwgetvector08();             // DOS function 35h for interrupt 08h
void hwsetvector08(hwvector vector);  // DOS function 25h for interrupt 08h
// The vector under which interrupt 08h runs handler: the handler is entered with interrupts
// disabled on the program's own data, and returns normally when it has ended the interrupt.
hwvector hwhandlervector(hwhandler handler);
// Called as the last act of an 08h handler instead of sending the end of interrupt: passes this
// interrupt on to old, which ends it at the interrupt controller itself.
void hwchain(hwvector old);
// Runs routine on the given stack (its top) and comes back to the interrupted stack.
void hwcallonstack(hwhandler routine, uint8_t* stacktop);

// ---- BIOS ------------------------------------------------------------------------------------
void hwsetmode(uint8_t mode);  // INT 10h function 00h: 13h or 03h
enum { biosmode13h = 0x13, biosmodetext = 0x03 };
uint16_t hwreadkey();                  // INT 16h function 00h: waits, takes the key
int hwkeyready(uint16_t* key);         // INT 16h function 01h: 1 and the key when one waits
uint16_t hwbiosword(uint16_t offset);  // word at 0040:offset (keyboard head 1Ah, tail 1Ch)
uint32_t hwbiosticks();                // the tick count at 0040:006Ch

// The BIOS data area fields at 0040:xxxx that the programs and the model use.
enum {
    biosdatakeyhead = 0x1A,     // keyboard buffer: next key to take
    biosdatakeytail = 0x1C,     // keyboard buffer: where the next key goes
    biosdatamotorcount = 0x40,  // diskette motor timeout, counted down by the tick
    biosdatavideomode = 0x49,
    biosdataticks = 0x6C,           // dword: ticks since midnight
    biosdatamidnight = 0x70,        // set when the tick count passed midnight
    biosdatakeybufferstart = 0x80,  // the keyboard buffer's bounds in the BIOS data segment
    biosdatakeybufferend = 0x82,
};

// ---- Time ------------------------------------------------------------------------------------
// One turn of a busy-wait loop on memory that an interrupt changes. Empty on DOS; in the model
// it lets time pass (and interrupts come) so that the loop can end.
void hwidle();
