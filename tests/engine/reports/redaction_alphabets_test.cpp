// The random-token rule across the base64 and base64url alphabets: keys drawn from each go whole
// wherever they stand, a path keeps its separators, and words that only look like keys stay.
#include "reports/redaction.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/reports/redaction_rows.hpp"

namespace tembrix::reports {
namespace {

using testing::RedactionRow;
using testing::expect_redacted_rows;

// Drawn from the system's random source: base64 of 18 to 64 bytes, secrets.token_urlsafe of 18 to
// 48 bytes, and prefixes no rule knows before a base64url or an alphanumeric body. Of 10,000 drawn
// the same way, about 1 in 1,000 base64 keys (a piece between its slashes reads as a name), 5 in
// 1,000 base64url ones and 8 in 1,000 prefixed ones look too orderly to go (too many vowels, too
// few changes of class, cases mixed as a name's are); the three of those drawn for these tables
// are left out. A key that opens with "/" keeps that slash (see
// PathsAndUrlsKeepTheirSeparators).
const std::vector<std::string> kBase64Tokens{
    "Zf8GX8Hh4acYKpTe6qAtBRD9mkFPfL6FPEkuDU78DGrLFHQ8hn+YZWRm62eZwZ1GZWxmmZ/hjyIm3UTnWmXQBg==",
    "rlENwIp3FdTAoD8VU9FYqR3UdNsTCCdO8oBTLDmY",
    "cSipF4V84AUmgU0qFYjJ5HY4eTx3uTiU1Y8vwvBgOnjY",
    "mFX49I7StmJ+S4ByiMWZ7bhQ/V+zZhm7",
    "7WhYHdVZymbsmKMiU8razkjr",
    "wgF6+esKRO9Yo56gqR03O8gT6a2Od9PMLReTByGFEs5F",
    "AZlh0sPR6iI6DvArbV+kZ0AnEFBXuQCxN1GEOVEwess=",
    "azmrOl/Ai+F2m6EM2OONjKECIteKyLunBtxxedhImE47",
    "0ikAAWLlSWEJOtWbwpg/yacPY8L6jkLrSIsq/rZFqvt3W8zV2ObqDPKosQ1Skufup1fItTwSTfO0xFOXyrGymQ==",
    "3W1ULaEFm6ehV1H/RxKjW1o9OCHYrx3r+u920seoY6rKBLE9ja0qRA==",
    "s5PA0j1Fkkb7gLF/i9MhobICtcentuSXsCubm0vTp8VTzZAWHG1FFlcoersw7+kh2wREddPSSeIvziSQPLIFNw==",
    "EkUwiHwqH12BbPT+k00MkcU6",
    "0vjnKq3kavsk+kGbEamMuNJSi1n3LAKdFLXQ6R/lPmM=",
    "0lcigJ3Nkh3PHvoeHjOkVue558M4CXTWjEeVE8GwzSQx",
    "iVRGeRUA1bfJo+hDGm90ZO60amGbI8WjVBb2JGpc5/8T6ubs5DFNTgAkmXBdoY2yjN/CVQy6ERMBrvyW7zbb3w==",
    "Oql/UqnC+5Zpe/y5idhBcbMqQDdih5tQwRegOKOHV0o=",
    "1lqCg4bbLczxAFkdqEEbmkZY+w/VDDVMngzSDbhcBwgq",
    "ZQeaFxp1nwuS+knHk+OXNSrjgc77C4kcr3mCNT9PqqSFeytsHo6uPA==",
    "AX1o0boM1/DKpQ5l7awX/Vda00tvccHM",
    "Z4vsNfL1L++ath+OH5wfUBbyrkOZB1U2eNdrS2BD9h21b7OW1cim3w==",
    "yCSXlpSWQEGdsd6eERkQXcAQEdnVTYXLb/hbYQDPiNU=",
    "ORNDB94PVqfz2x6eC9NBuTmlZzdA+aTjZq96/owALYq3wx/K6Czx8e1eD9LoOmE0",
    "jcM3p7fuSmvZpIbNMkKTA4ISqP5AJ/Y9bBSJevOEiFgEUmlmjyyN4J7aH+wGgU7LS306MCTWn/JbHqXnfbWKxA==",
    "HQgAwut9pWmODdhmjVAXS4OqX7mhY3BNfDSvS/zA",
    "JA++LTVgvlcnr/N+SPrJyNbBg7xLaysgXrkTfN9oT/rJlonn9wT0ny9oWu2wJW6U",
    "26YHNrQquhxMk5GeHdJ+g9CiAWdPuv0mViEh1/8Saah0kLcw8MGzQNTPMMMMFpX7PXvtu55vVV/uVCGw+L3v7g==",
    "J67nQHgKKv0C5cUzoFMLVxWtnlE8QLz42pXEpu57kY/L6H6ASDC3jpt63ZyN2Cw1",
    "d2X2fLy3H1pvrXY8U3WNw8/2ElbzRriiEFxaUH49bD3sgOXubFIvR16jShsQe9SAliVakgHZRA9t2WHlJk6NCQ==",
    "p4y8gHZKdpB4FXtWbsBc8PX7cIgrrUvKBHEl+E/ugVKDAoiDFgsXHKVP3yjqjA2IzCxWCyfXx5e2dkEvV1Qg+g==",
    "asmV8vXbdvY2Y7VZRv1c0vXvkHGP8r7/s9BY8/h9kPLOqb3NdsEoPQ==",
    "igiZoWBij5qf27an+rF19Emkefp+hCLhwPDF1pac3y7v5o1xo2y4gw==",
    "NaYsRybvzaA6yGwKZfpMdvZbh/riHYiCZXNFneMpnAEm",
    "t3Ev1+hsFUvP2ZCdb4C1mp6KaMOV2c0Uoo6FRIySQ3iz",
    "+Y5tdHLkNQVV8dlx7uTsIn4dweuqgCdFgx0KKO/kAdD99ozJ8jerIdbmBduyC2tY+J4jqUk2IAVUM29hc6lJAQ==",
    "3DuJJaqM/aUAHuZ+gR3DNOxFeKBpekgr7c0AEaNx3339",
    "0JObq2EkD6+5UZXYFXww51l8wVxMcp8u",
    "k5fKxMgZzRorvVqeIOoQaLv6FypfKxZg",
    "AU0SBukT4s8XKAKJhcoIZjZD",
    "m5CHVhXfoFt0SqTPK47yzrhsCkBaBmKbPgjEK2EBCUA=",
    "EQmzLHmxsz+XRiDJT8O2+OKTdsZsLiAXvgJ/mMEKgtro",
    "2uDR6MNkWzr6cykjvGr6r1SM1EpNqZ+VAuO8d5fasBT0Ov5QsIm9qg==",
    "QdXXSlO5XuNSUeTP5ORDS2ERTmSAko01v4RWKHFf2Egjib49taJzRJukj0NRJFc8",
    "mcjoDFwPPSrlZ4s0/jANaXdh",
    "WsJCvHmPZpy/xxPGaBwSX/+CXxOSjsdPmz8QJvCmsQ4=",
    "qEN9tgh685aGcWKK/0N4vo/+nfSH7xzSyd5ZeRiC",
    "uawawUrfWzRSYuh1n/+23o+1/QpZm4mIkFZ2tj9kn8/LJ+x2Ik3A6W2yURv3HzZdbKhAjhvdDLR+NDd0mNBMWA==",
    "506JbhF6rMvw15VcWlK/VfAMwRixPGmXJBclsSPd",
    "dWLETefsuG6HTlvT1DTByYqaVqvqZMwDZRfXWyce",
    "RC/ewXwh7ZAQ6w8sG40BvrDZ",
    "TD2LLCKoLhxQ+GH3pmiqHx0kzYpZgzaImzsx8MLYC1o=",
    "+A2DfEl03zQ3Zkhkg4lk/jqRDJubTevdMuAFlUWTka8=",
    "1tg2wR7Y7sbEVrGxvom6o8jmk19eGiLfIN0Zs74F",
    "xxRhLg6nV/eVhQkQdr3rciTU",
    "go6Z8jeFylf90NHQMJMFKYlS",
};

const std::vector<std::string> kBase64UrlTokens{
    "jITx_DYnNBDa1y-1Nzm-i8CC4ZIXIVaaiPvoB8fpsTSeMBMoAgqojA",
    "AoKcl78iOmYHF6V__kfIe74k5XoX2Xs_SzAgQt6ewUk",
    "w-kLTaJcaaQ1Z2DeapLchfHu",
    "r-ZYcceJfuVYseFIdVJ_laXNGy9dZIsImZtby9OSLlly59SCBYQ1TQ",
    "IJZF78QE511i9CtA_zUB6Iut8I45MrM9bIgWG5Z2UTpjBNByoTL1Jg",
    "QadkbXHs9XOZpJBrzxJf1xzE59Rv1yOY",
    "nthars1u6gjugaRPg35jmdNWgZ7TfstMlSNzrEWhTU3p7ZSqYjHHtw",
    "hJerVxXyvZ1Yi3nMwfSXvpc1EEmm4LVuObu5TK5sb9qdRVA-cNhEWg",
    "6SkwxQd_Rl37F7Hyq4BHl1S0u13vjfu5TIPLK9GxQK_4hzSBBXgk8Q",
    "7gI2Y85ep1_3SbMD1d970B_4UnkPhjLAwSd_DS9GvTc",
    "a6N0YNgjK_f3on3KhSBUfg_uyFVHg1QIK4b2aYpcvUo",
    "IN8xxW3vL42zlNt-h-03siOGpt2ICFn0GHOk0H09ByYtPqKE1AbaVA",
    "aigMr7wuLRzadR7gDBdAknnAQiDYSRsrWdrExjefyBemLrOgumCOzw",
    "Zh0ucO4r0urx5AefF3MjpUDpOdcP4wjcY1xfIzQDpY0",
    "X-dIjEF78bvhWHoe6Lu5MFXVbk9gFfEY",
    "Q35WLWru2gtBM-bV1oaNJL1GojPYlt2av59pPaT5ZIF6GEYhHFEVBg",
    "nlZSh9RlYDY5NGBorHbHNDr0WVGUdZI0kWWmZ7w3GgXLvc0jgjmg1Q",
    "2jWqbPyqkcu2aYw7ZvZtK9x77O2Zs7hFpkeh4XMRdYed74MfptDGQmyN2Hdn2bcx",
    "7YVgakNJz2XWbdlN3jaC9-0z-doDicuM",
    "4GPnDcD3H9VuKjrEqbYMm-gymj3B-_mU",
    "HHk-tS0oLGa54wn4CgxlrAvfG_Irv5_X",
    "24lLPAQXhn9tp0yJx1FSMh8biFkl2EAd",
    "dkmGPfGlaqAec7iS884aQ3L1",
    "rQn1j-7QCki1UGK10PF2GZzaP9kZH2Cf3M8Jx_9LnbRIJTPIbavOzQ",
    "Ao-EvQ0V0HISAAmgKYgtArDz4hlYFPhYniKbZT7j9VkQBUS8baKVI35nmwRq1gSY",
    "iqJmnWQS2FeWBDb8z_E7FC6tRzKuSbPwR9CJ4aMj_CY",
    "QGEEr-kuiW2Yw8ObbFTpYDp-I0EgEsJA",
    "pKPt4n1H8HC4L4QTjlqUFFj9WjvzxNzh",
    "zRMY1UQrSil3YAxs18hdMYAh5bmf_7I4fCnNvD3YxM2ptmbGYzo1WQ",
    "37EQJ-zUE15zU_eQHPzpmnzw",
    "Foakbzi6l07XnyH1o-2oqih8WDHTusBSJBF4IhnbS8KC2m7ZqKC5trU0wVb3KPFH",
    "bIBJq0tW1sqtH_2mqI1YSVO9fh7Wc3pV",
    "cpQWfynjyA70_VkS-eZMBmGf",
    "1bD29ydRonbMa-b0-hvKbL2N6bPIA57yB1-NAzTrhZQ",
    "CxquF4bz8U5hjtJR02KapUXMHfSnFQiJeI1h-4FukGU",
    "eTczQKO1orVdHT6sa7RvYL43UBNc-JnH_VpXKq76wqscunj8D_foLPyMf9x6rDE1",
    "5sxeWTC2wyEAQ4lC2vB-hdZJCdyVgZoDQy_ulxDKohQScWJCj27HJJGgjJJphluv",
    "aze1MZBCKeZLQoYNHMS4VgcaG35I6P_LxXxYnFYIcR0",
    "hlNLlkk_KzuDPoqSBI00ifoxpRvefBcGS21iL9zKDkmPTOFZrNQe9ko812c_ekTU",
    "ip48beY_RP9zrWGJBIYuFGu-ktdf0PZqYpItvfpo9ck",
    "t2IM2qtvqA8-Fe7wwak-MpnO8WygOMY4",
    "kpgiJ_xktZaAdJgzOmptBhVHIZrj9XYzM2TyXOH8D1s",
    "qJU_i5ej16ELXgADi_7dICekH0i_xazaFrSVQFfel_sxgLL-mb9ndQ",
    "RSvtBe1xvp5l-RF3NrgEgVjt",
    "o7vR9aZEpEO6TXRVnv5gJZIGnNvwEKFo",
    "wfrxEJ3lwGWFZGmaREe6Fn6-HzHcP034",
    "Et8oRJW6X_NEht0yCrtYui9ubdDy86GIbfmMcX0WAhjGHu5Bf3Vx_DGbADR9to1I",
    "cR-pzyhuINtjg8O99R91oRWhn8pYP4eR0IZczZ714-LAGWXmbXmSnA",
    "cJvO1FJSYmyPBEfoPD0tIuPECBq4ityfzwMSpGS7pYsO-wBzGeKDIrcM2UxinNug",
    "tZxXK6BI-9HYtRxdPIzOjKK9shLUEeJl",
    "ZZkL7lLV8OxznTz8UMlmlVOPQvJobCuI",
    "StIBquRYM5VJdktOLNWIly74f4NuKxTQukiLLP4bsUq-PJvR646vHQ",
    "JKEHNzSzRBAo2hiEb2uxLwV0-HuLYMtVvj0D9QWGlqjoj_IPxMsRFDXQI24bXIWi",
    "TS1y3btp5w-uVdinRMAsTI7rQoVHhRxqfiz2JE1DZSL--Z1Ptanb1_0Dzaw9weDt",
    "HXwVurdMu46k_UKRGId0Hro5Oh95nKYp",
    // One digit each: too few changes of class for the vowel test; the mix of cases gives them away.
    "j4ljIwgckxOepcinLZSARIjOnHWUEDQZ",
    "XOjECUlbACsTEZFceFkBYfxPoiC9IeMz",
    "IURKJPwo-qRbBUgIunmoZWl-FPtBzOp1",
    "EXU6jXIDJbmmYOVGvbRSJkZTAxeJOxeq",
    "T_lfzLNkUYETSByYQgILe5BgEiamOfoi",
};

const std::vector<std::string> kPrefixedTokens{
    "sess_0yNVDvZJctsaa8_NMBK1peZILHl0VGZmRNPm8i6KR5wDyk7v",
    "lk_prod_0nlBwedbZ1nmLKA6PYMtCk86cn3tQTiP",
    "key_PMCSqVlHp0JHMUCC1ubv3pnq6SBr6sfCTvQbbFs8o85Q1yd3",
    "cfk_P73i-WSaBd_ecipiV7X0TWY4",
    "pat-E64SSmhok6qqu1jTNFg9AuH9RuxTRVh1",
    "app-uqDmOLSxZxDsvuBzIrSmNhPIz0feG5Fz",
    "pnt_AVaUYHoB7vlLwJDcgoIkhXigOJ5VPGzW",
    "acme_live_XfCKvSipJcqe99Vuybt4RwoSXiRStd15",
    "sess_0R-yUXCQkCLRvBaDvvW5ZN4knN96izh06aRNknEqXSO8ousd",
    "tok_pjQBkqt2bctYYk3wax2vhuqS",
    "api-shyf4KCktE9o8zgGNHooGnf7",
    "pnt_2uomfjMlQqIbCYxlx37sFPwamw1lbRlJYro3xTH3iVQ",
    "pat-LPLLBHvSe2bLjOw6bJXkJdtBmC27qgYisyMTJjve",
    "rt_xSbRx7gyAbNlADKboshktjBkJBIcvDbdr4DPUjmS",
    "wrk_FRS3fgrHEKHH5fiPkwPPHhkT",
    "tok_hjaooxOSYZ9O5rCtFCtsRsYY3IxuUyXuORskjQnl",
    "cfk_QjLCBSfO1v2_Up4j_MZ-X_OjPFXryYqL0sVes9o5Uh8",
    "acme_live_IJdm2rFixmh5GaJOfDOLMCV6l6p1NLneMJlo5g4dBCp1atoo",
    "svc_KxnRZzAGJdHVMbkGVci0i4lYHcMcokOz",
    "acme_live_dSLVx2n87RlDDiYJB2Fm6LQ6",
    "tok_oVpbNWgDY33ahETIpo8RnGW_nIIiYZYi",
    "rt_oPabZxxnC13PF6yJyDzWxgvj",
    "ak-TnH-pMx0kDDiQxq3NvyXDQi0",
    "mx_live_OoXuxFj1_7REaG6wZdemQVvqS8Twiqxo0rz3Wd6J2xs",
    "app-a8AqyTjZKWKO9OpLcz2MZNgdaOqgA4_REyLLUOKPGOLQzA4A",
    "svc_Gbkufy8x4Xke-77Qom5shUv7h1WfW-5j1WtlEo8f9C4",
    "sess_Rd31XQ5mlatw9GrLBgCp9S7yVsZv44e19F3s7WA2",
    "ak-1QFy5WxVx3bsP67um4ZKQVdK9YSGTjxgwQ9cwYJiKuM",
    "rt_3qAwHtyPnfwlwrnSiUy2mrTluSiQjp8xLkvmxMf3",
    "zt_EdoeuxltQNQX5FMYUGwaWSBFINFHqjCS6d1BJy5w",
    "api-0g3HXRDQxNvF5JAOcrwGLkFqNhuEW3yX",
    "key_ZBxzDG2dkGuIflovJ3TjRsEi",
    "wrk_YUL8BXt89iJuuWj7h8T-UzP74sfRbCSn",
    "pnt_Y1bk8Xp33uMMiLik2ytfWBlMbe4AXX1pE3FteWbK",
    "api-x3uHTpsKNUXDGK2OfX8i0BW62NSI28kIBpijwYM8",
    "api-r8ckAp6lcq6FJ5udRfNdrt1G0MGXI0jtEA09Ttb1",
    "tok_4bVs4EGWDCQYsxN2BybPeoldiIMsdSBMgBsWPOue1m_0TI1S",
    "acme_live_pbBjz2pNly5Jsqt8yza1HAKz",
    "tok_WI4E9oL2Gi6_E9H5QGCehsSoaJeZCoZc",
    "ak-tLtlu3vhLeXMB7nqotRZmePe3pD7xeq2",
    "pnt_AdSIJp7vbbFsqKroxXpAJgmC",
    "sess_-Pxt-THoop2n7IpEZobVhbkatTEQhC17TVgSLRpIyycWSSDP",
    "pat-cfbJlvi6S731tlIM4aEl6160GnC1BzZaD9KPHV1q",
    "app-4zSKqYnMOk0s1LQY9FqeOh1F",
    "api-ZksS4IqQoYIijRFDOU6cKLvq",
    "tok_6NW7f7Haz8o5-b-79t841gxEasPj-n0BwrHNrH3PlBXQoq6s",
    "svc_vCFo9E7SbYRADVFyprAXcS9c",
    "mx_live_vwRKH2TYeSQC0-sRxQxv8L6O",
    "zt_wTQ19vvPqmdwCh12tZhqKWoR",
    "tok_LIYqVuva1vH0Sx0Lzoegd0FQ",
    "pnt_rlKb4LIuD0dnvMicUdnyWY65vpxLZ2BK",
    "app-P1ijsHPyrnnZpVyFsRCnY9Wsunew4MD2WHJEW0JY",
    "mx_live_fcRp_0lPlO9GpDw7oeCs7Pori-WwmHhJimSWemheztMMZDo0",
    "pnt_9MGOX0D64t7VITolMFpg3x0pBqJqMLiP",
    "pnt_rgpK0JedwFahIA4Sj2PcQLD2",
    "rt_Z836e3lrAzYLx56t43uhyfofM3zDEjLIZF5hsXF7",
    "bpqy_eGSyMJgieeDRbcOmEq-4QUHUeb-4nbBG",
    "svc_JiaFEMzZfgZDUOTFZyzg5uoL",
    "api-CEUaFlQAPQPfdhjDuM0Y_Nea",
};

// Tokens of makers whose shapes no random rule sees whole: Azure AD client secrets ("~" parts
// them), Airtable, Twitch (one case), LaunchDarkly, Shippo and Clojars (hex).
const std::vector<std::string> kMakerTokens{
    "GVH8Q~T~fTmTPoeFGTy5c4oc~ojHxtLWsGI4bdRt",
    "x.Y7Q~aB3_dE4.fG5~hI6-jK7_lM8.nO9~pQ0",
    "abc18~0123456789abcdefghij0123456789abcd",
    "patAbCdEfGh1jKlMn.183db3c692ea24102b3c0321f91720e9fc069895614938e01ea81906a7544607",
    "oauth:o9y05skia7wlrn4m79z3g44gah8q4h",
    "sdk-3e548cc9-8c4e-4251-a81a-db522f4974fe",
    "mob-551d85c4-6314-49b5-b9bf-3608dfa7a4cd",
    "api-279c9d56-7bf6-479f-beba-ecf203ef659a",
    "shippo_live_7c7b1fb3c1057d02ca2f6d00275c3e4ccbf377fb",
    "shippo_test_08df91ff7db953bfaf198806c68d7da3a0dbbbc9",
    "CLOJARS_7b061b2e4ef535c2fbafef6b6ee47d6ec5453c2eecd0794a400fcbc902eb",
};

// Names, identifiers, paths, digests and public keys that a looser rule would take for keys.
const std::vector<std::string> kLookAlikes{
    "test_Case1_Foo2_Bar3_Baz4_Qux5",
    "kube-apiserver-ip-10-0-1-23",
    "coredns-5d78c9869d-4xk2p",
    "web-frontend-5f7c9d8b6-xk2lp",
    "MAX_CONCURRENT_STREAMS_PER_CONNECTION_2",
    "XMLHttpRequestEventTarget2Polyfill",
    "getElementsByClassName2Compat",
    "ReactDOMServerRenderingStream18",
    "Chrome_ChildIOThread",
    "ThreadPoolForegroundWorker",
    "v8::internal::Heap::CollectGarbage",
    "org/apache/commons/lang3/StringUtils",
    "org.freedesktop.NetworkManager.Settings.Connection",
    "com.google.android.gms.measurement.AppMeasurementJobService",
    "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqxcb.so",
    "/usr/lib/x86_64-linux-gnu/cmake/Qt6QmlXmlListModel/Qt6QmlXmlListModelDeps.cmake",
    "/usr/include/x86_64-linux-gnu/qt6/QtEglFsKmsGbmSupport/QtEglFsKmsGbmSupportVersion",
    "/opt/JetBrains/IntelliJIdea2024.1/lib/app-client.jar",
    "/snap/firefox/4173/usr/lib/firefox/firefox",
    "/nix/store/8bvrh2h3w5q9sq7nbyxprk1z9bd0mf2q-glibc-2.38-44",
    "/srv/docker/overlay2/3f1c9a3e5b7d4e8f9a0b1c2d3e4f5a6b/merged",
    "/proc/12345/task/12346/status",
    "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor",
    "node_modules/@babel/plugin-transform-modules-commonjs/lib/index.js",
    "python3.12/site-packages/PyQt6/QtWidgets/QAbstractItemView",
    "gs://my-bucket/backups/2024-05-01/db.sql.gz",
    "https://github.com/org/repo/blob/main/src/reports/RedactionRandomTest.cpp",
    "https://github.com/org/repo/commit/9fceb02d0ae598e95dc970b74767f19372d61af8",
    "arn:aws:iam::123456789012:role/service-role/MyLambdaExecutionRole2024",
    "registry.k8s.io/kube-scheduler:v1.29.3",
    "ghcr.io/org/app@sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
    "sha1:2fd4e1c67a2d28fced849ee1bb76e7391b93eb12",
    "9fceb02d0ae598e95dc970b74767f19372d61af8",
    "2f1c9a3e-5b7d-4e8f-9a0b-1c2d3e4f5a6b",
    "01HQ3V8K2N4XJ7RZ5PB6WTGMYC",
    "linux-image-6.1.0-18-amd64",
    "libstdc++6-12-dbg",
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "text/html;charset=UTF-8",
    "--enable-features=UseOzonePlatform,WaylandWindowDecorations",
    "--disable-features=CalculateNativeWinOcclusion",
    "2024/05/01/12/30/45",
    "en_US.UTF-8",
    "IMG_20240315_143022_HDR2Panorama",
    "VK_KHR_shader_float16_int8Extension",
    "aarch64-unknown-linux-gnu-gcc13",
    "CVE-2024-3094-XzBackdoorAnalysisReport",
    "@types/node@20.11.30",
    // Integrity digests, SSH public keys and an IPFS content id are public.
    "sha256-htxM8U9HnOac/UbIZ3iW9hCZM0yGF3Klmhb/rL7hB/4=",
    "sha384-J5vEhnWAHc2XIc2npNHwgK06QYsBLTTlbGkrVH2yaoB2Pq6WP87RQSosMFgfjURe",
    "sha512-0EDrGLwREwa/DroDFthycifTQ+WAP/DyJU4vQ9b94I4KBQz8I5C6nyBBhCFgq8qRbAyTKNQus8UzRTeYJNFVuQ==",
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAINctSHZDQ9BP6xZE+mQllH2eDGDT2buJHz3p/Y+/xYo2 ann@laptop",
    "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQDEfhtkwrkORlPa21HEMcdUlhwkc28R0ykOLA7rjLIeJmIUusv/GWLSRerzaAisVGHAXpif2h6m"
    "5VjcDzqrX7uMsLRbIRl1OBCn+Zu1sEhH4TXSNX+1BEJQlW0RU6fqqPmWu63/U45o4PIPRaanbz6mNTMVMv1RhlhJr8vzjJ/+d6zX6+LDO2g50V"
    "jg/zxk14R5VRy/4y3zxOtSmUBZC3YrLYjGbyZdAmdTxBXDg0PY56Hq9blWk/JZRzoP9+g3hJnzlavD+ozKmHMqjqm92z+WuMfoyitLfBthILBH"
    "Lv0N3Wxo4au7OD4rc5DeQKwBv/6zIQo0jZswynXRvAmRVSf9",
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBO+HSFIGiPpElJ+BptA0fQOd+NCvtq/ucvaO4RxA"
    "KyfAewcxKEXVdXVqOKqYQR4OSyHguKQu7XH09PvXsR6baHo=",
    "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG",
    // CamelCase names with one digit.
    "Http2ConnectionManagerFactoryImpl",
    "Utf8StringConverterFactoryBean",
    "ReadableStreamBYOBReader2Impl",
    // Near the makers' shapes: a body too short for a key, hex in capitals, a word that names a
    // hash before hex.
    "GVH8Q~T~fTmTPoeFGTy5c4oc~ojHxtLWsGI4bdRtXY",
    "build~1Q~short",
    "patAbCdEfGh1jKlMn.183db3c692ea24102b3c0321f91720e9",
    "oauth:short oauth:o9y05skia7wlrn4m79z3g44gah8q4hx",
    "sdk-3e548cc9-8c4e-4251-a81a sdk-3e548cc9-8c4e-4251-a81a-db522f4974fe-2",
    "shippo_live_7c7b1fb3c1057d02ca2f6d00275c3e4",
    "CLOJARS_7B061B2E4EF535C2FBAFEF6B6EE47D6EC5453C2EECD0794A400FCBC902EB",
    "build_7b061b2e4ef535c2fbafef6b6ee47d6ec5453c2e",
};

TEST(RedactText, DrawnTokensOfEachAlphabetGoWhole) {
    for (const auto* table : {&kBase64Tokens, &kBase64UrlTokens, &kPrefixedTokens, &kMakerTokens}) {
        for (const std::string& token : *table) {
            SCOPED_TRACE(token);
            EXPECT_EQ(redact_text("X-Api: " + token + " x", {}), "X-Api: [REDACTED] x");
            EXPECT_EQ(redact_text("id=" + token + "&n=1", {}), "id=[REDACTED]&n=1");
            EXPECT_EQ(redact_text("[\"" + token + "\"]", {}), "[\"[REDACTED]\"]");
        }
    }
    for (const std::string& word : kLookAlikes) {
        SCOPED_TRACE(word);
        EXPECT_EQ(redact_text("at " + word + " (ok)", {}), "at " + word + " (ok)");
    }
}

TEST(RedactText, AzureClientSecretGivenToTheCli) {
    EXPECT_EQ(redact_text("az login --service-principal -u 6b4c1f0e-8d2a-4e57-9b3c-0f1e2d3c4b5a -p "
                          "GVH8Q~T~fTmTPoeFGTy5c4oc~ojHxtLWsGI4bdRt --tenant contoso",
                          {}),
              "az login --service-principal -u 6b4c1f0e-8d2a-4e57-9b3c-0f1e2d3c4b5a -p [REDACTED] --tenant contoso");
}

// A long line of base64 goes whole however many of its pieces between slashes look like names:
// none of it is left, at any length.
TEST(RedactText, LongBase64LinesLeaveNoPiece) {
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::uint32_t state = 2024;
    const auto blob = [&](std::size_t size) {
        std::string out;
        while (out.size() < size) {
            state = state * 1'103'515'245u + 12'345u;
            out += kAlphabet[(state >> 16) % kAlphabet.size()];
        }
        return out;
    };
    const std::vector<RedactionRow> cases{
        {blob(100'000) + "==", "[REDACTED]"},
        {"KUBECONFIG_DATA=" + blob(60'000) + "=", "KUBECONFIG_DATA=[REDACTED]"},
        {"cert: " + blob(20'000) + "/edit/include/" + blob(20'000) + " ok", "cert: [REDACTED] ok"},
    };
    for (const RedactionRow& c : cases) EXPECT_EQ(redact_text(c.input, {}), c.expected) << c.input.substr(0, 32);
}

// Where a "/" stands between two parts of one base64 key it is the key's; where it begins or ends
// a path's component it is no part of a token beside it.
TEST(RedactText, PathsAndUrlsKeepTheirSeparators) {
    expect_redacted_rows({
        // Pieces of one key between its slashes are shorter than any key alone.
        {"X-Api: Qv9x2Lm7Tr4Kp1Wz/Ae2Bf7Cg9Dh3Ek1Fm4 ok", "X-Api: [REDACTED] ok"},
        {"X-Api: Ab3/Xy9/Qz1/Mn4/Kp7/Rt2/Vw5/Hj8= ok", "X-Api: [REDACTED] ok"},
        // A slash that opens or closes the word stays, and still counts toward the key's length.
        {"X-Api: /9YVFlPeynwtck2+qWaZY+HNnMO97U/eTKMQfhU+bII=", "X-Api: /[REDACTED]"},
        {"k f9I1GHDWit+CBK2EvcL9Kow/ x", "k [REDACTED]/ x"},
        // In a URL's path every slash parts components.
        {"https://x.test/d/1Rusk4AcBvNXNZWonCmXiosCGjTNZ4z/edit", "https://x.test/d/[REDACTED]/edit"},
        {"open https://docs.x.test/d/AoKcl78iOmYHF6V__kfIe74k5XoX2Xs_SzAgQt6ewUk/edit#gid=0",
         "open https://docs.x.test/d/[REDACTED]/edit#gid=0"},
        {"GET https://api.x.test/v1/Ab/w-kLTaJcaaQ1Z2DeapLchfHu/Cd?x=1", "GET https://api.x.test/v1/Ab/[REDACTED]/Cd?x=1"},
        // Outside URLs a component a person named, a rooted folder or base64url's signs tell a path.
        {"GET /api/v1/files/rlENwIp3FdTAoD8VU9FYqR3UdNsTCCdO8oBTLDmY/download",
         "GET /api/v1/files/[REDACTED]/download"},
        {"saved builds/sess_0yNVDvZJctsaa8_NMBK1peZILHl0VGZmRNPm8i6KR5wDyk7v/log", "saved builds/[REDACTED]/log"},
        {"cache/cSipF4V84AUmgU0qFYjJ5HY4eTx3uTiU1Y8vwvBgOnjY/index", "cache/[REDACTED]/index"},
        // Names of words stay whole, with or without signs between them.
        {"test_Case1_Foo2_Bar3_Baz4_Qux5 kube-apiserver-ip-10-0-1-23",
         "test_Case1_Foo2_Bar3_Baz4_Qux5 kube-apiserver-ip-10-0-1-23"},
        // Padding goes with its key; "=" before a word parts a setting from its value.
        {"k=rlENwIp3FdTAoD8VU9FYqR3UdNsTCCdO8oBTLDmY==;", "k=[REDACTED];"},
        {"rlENwIp3FdTAoD8VU9FYqR3UdNsTCCdO8oBTLDmY=mode", "[REDACTED]=mode"},
    });
}

// Integrity digests, SSH public keys and IPFS ids are public; the same shapes with a body of
// another length or alphabet are judged as any word.
TEST(RedactText, PublicValuesStayOnlyInTheirExactShape) {
    expect_redacted_rows({
        {R"("integrity": "sha512-0EDrGLwREwa/DroDFthycifTQ+WAP/DyJU4vQ9b94I4KBQz8I5C6nyBBhCFgq8qRbAyTKNQus8UzRTeYJNFVuQ==")",
         R"("integrity": "sha512-0EDrGLwREwa/DroDFthycifTQ+WAP/DyJU4vQ9b94I4KBQz8I5C6nyBBhCFgq8qRbAyTKNQus8UzRTeYJNFVuQ==")"},
        {"sha256-rlENwIp3FdTAoD8VU9FYqR3UdNsTCCdO8oBTLDmY", "[REDACTED]"},
        {"QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG0", "[REDACTED]"},
        {"AAAAB3NzaC1yc2E in AAAAZmFrZV9rZXlfOiByA2B4C6D8E0F2G4H6", "AAAAB3NzaC1yc2E in [REDACTED]"},
    });
}

// Variables in capitals whose names end in _KEY, _PAT or _PASS, or SSHPASS, hold secrets; names
// in lower or mixed case are a column or a field.
TEST(RedactText, VariablesThatNameAKeyATokenOrAPassword) {
    expect_redacted_rows({
        {"RAILS_MASTER_KEY=3f1c9a3e5b7d4e8f9a0b1c2d3e4f5a6b; bundle exec", "RAILS_MASTER_KEY=[REDACTED]; bundle exec"},
        {"ENCRYPTION_KEY=abc JWT_SIGNING_KEY=def HMAC_KEY=ghi", "ENCRYPTION_KEY=[REDACTED] JWT_SIGNING_KEY=[REDACTED] HMAC_KEY=[REDACTED]"},
        {"GH_PAT=ghx AZURE_DEVOPS_EXT_PAT=azx ALGOLIA_ADMIN_KEY: alx",
         "GH_PAT=[REDACTED] AZURE_DEVOPS_EXT_PAT=[REDACTED] ALGOLIA_ADMIN_KEY: [REDACTED]"},
        {"SSHPASS=hunter2 DB_PASS='two words' x", "SSHPASS=[REDACTED] DB_PASS=[REDACTED] x"},
        {"{'REDIS_PASS': 'r3d'}", "{'REDIS_PASS': [REDACTED]}"},
        {"sort_key=name primaryKey=id KEY=1 _KEY=2 KEYBOARD=us DATA_PATH=/opt/x NO_BYPASS=1 SSHPASS_FILE=pw.txt",
         "sort_key=name primaryKey=id KEY=1 _KEY=2 KEYBOARD=us DATA_PATH=/opt/x NO_BYPASS=1 SSHPASS_FILE=pw.txt"},
    });
    EXPECT_TRUE(is_sensitive_key("RAILS_MASTER_KEY"));
    EXPECT_TRUE(is_sensitive_key("GH_PAT"));
    EXPECT_FALSE(is_sensitive_key("Sort_Key"));
}

TEST(RedactText, PasswordsOfArchiveNetworkAndKeystoreTools) {
    expect_redacted_rows({
        {"lftp -u bob,Ftp5ecret sftp://h.test", "lftp -u bob,[REDACTED] sftp://h.test"},
        {"lftp -u bob sftp://h.test", "lftp -u bob sftp://h.test"},
        {"7z a -pS3v3nZip -mhe=on out.7z dir && 7za x -p'two words' a.7z", "7z a -p[REDACTED] -mhe=on out.7z dir && 7za x -p[REDACTED] a.7z"},
        {"7z a -p out.7z dir", "7z a -p out.7z dir"},
        {"ipmitool -I lanplus -H bmc -U admin -P Ipm1pw chassis status",
         "ipmitool -I lanplus -H bmc -U admin -P [REDACTED] chassis status"},
        {"ipmitool -I lanplus -H bmc -U admin -E sel list", "ipmitool -I lanplus -H bmc -U admin -E sel list"},
        {"snmpwalk -v3 -l authPriv -u mon -a SHA -A AuthPhrase1 -x AES -X PrivPhrase2 h",
         "snmpwalk -v3 -l authPriv -u mon -a SHA -A [REDACTED] -x AES -X [REDACTED] h"},
        {"snmpget -v3 -u mon -AGlued h", "snmpget -v3 -u mon -A[REDACTED] h"},
        {"keytool -importkeystore -srcstorepass Src1 -deststorepass Dst2 -keypass Kp3",
         "keytool -importkeystore -srcstorepass [REDACTED] -deststorepass [REDACTED] -keypass [REDACTED]"},
        {"keytool -list -keystore k.jks -storepass Ch4ngeit", "keytool -list -keystore k.jks -storepass [REDACTED]"},
        {"keytool -list -storepass:env STORE_PW -keypass:file kp.txt",
         "keytool -list -storepass:env STORE_PW -keypass:file kp.txt"},
        {R"(["7z","x","-pArgPw","a.7z"])", R"(["7z","x","-p[REDACTED]","a.7z"])"},
    });
}

TEST(RedactText, MapboxSignaturesAndSupabaseTokens) {
    expect_redacted_rows({
        {"MAPBOX sk.eyJ1IjoiYW5uIiwiYSI6ImNrMTIzIn0.Xk2LmP9qRt4Vb8Nc3Kd6Hw done",
         "MAPBOX sk.[REDACTED].[REDACTED] done"},  // the account's name in the payload goes too
        // A signature shorter than a drawn key's still goes with a payload too short to.
        {"sk.eyJ1IjoiYW5uIn0.Xk2LmP9qRt4Vb8Nc3Kd6Hw", "sk.eyJ1IjoiYW5uIn0.[REDACTED]"},
        {"sk.eyJ1IjoiYW5uIn0.short sk.learn.model", "sk.eyJ1IjoiYW5uIn0.short sk.learn.model"},
        {"supabase sbp_0123456789abcdef0123456789abcdef01234567 ok", "supabase [REDACTED] ok"},
        {"sbp_config_reload sbp_0123", "sbp_config_reload sbp_0123"},
    });
}

}  // namespace
}  // namespace tembrix::reports
