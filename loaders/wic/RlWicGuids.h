// The identities the codec registers under: its decoder and encoder classes,
// the format's WIC container format and the vendor. Shared by the codec and
// by the programs that look for it through WIC (which link nothing of ours).
#ifndef RLFILTER_LOADERS_WIC_RLWICGUIDS_H
#define RLFILTER_LOADERS_WIC_RLWICGUIDS_H

#include <guiddef.h>

// {87E6DE0E-D26C-4953-88E8-526392E3F50A}
static const GUID CLSID_RlWicDecoder = {
    0x87e6de0e, 0xd26c, 0x4953, {0x88, 0xe8, 0x52, 0x63, 0x92, 0xe3, 0xf5, 0x0a}};
// {2397DAAF-9D5F-48EC-B0DB-8BDC001DCEC3}
static const GUID CLSID_RlWicEncoder = {
    0x2397daaf, 0x9d5f, 0x48ec, {0xb0, 0xdb, 0x8b, 0xdc, 0x00, 0x1d, 0xce, 0xc3}};
// {F9BBABCE-FE9E-4055-9546-D8AD3801AA35}
static const GUID GUID_RlWicContainerFormat = {
    0xf9bbabce, 0xfe9e, 0x4055, {0x95, 0x46, 0xd8, 0xad, 0x38, 0x01, 0xaa, 0x35}};
// {DE3C20DF-B5BD-42C8-AC67-768A64AF02B4}
static const GUID GUID_RlWicVendor = {
    0xde3c20df, 0xb5bd, 0x42c8, {0xac, 0x67, 0x76, 0x8a, 0x64, 0xaf, 0x02, 0xb4}};

// The encoder option that picks Group 4: WIC's own TIFF option name and
// values (VT_UI1), so a program that sets it for TIFF gets the same here.
// WICTiffCompressionDontCare (the default) and WICTiffCompressionRLE write
// run lengths, WICTiffCompressionCCITT4 Group 4; others are refused.
#define RLWIC_COMPRESSION_OPTION L"TiffCompressionMethod"

#endif
