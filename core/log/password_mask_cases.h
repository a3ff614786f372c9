// Every command form whose password the masking hides, with its masked form: the masking's own
// test and the tests of every place that stores or shows such a text walk the same table.
#pragma once

namespace qorv::core {

struct MaskCase {
  const char* in;
  const char* out;
};

inline constexpr MaskCase kMaskCases[] = {
    {"q st", "q st"},
    // The positional password of administrators and nodes.
    {"update admin joe N3wPass", "update admin joe ***"},
    {"UPD ADM joe N3wPass forcepw=yes", "UPD ADM joe *** forcepw=yes"},
    {"reg node n1 S3cret domain=D1", "reg node n1 *** domain=D1"},
    {"register n n1 S3cret", "register n n1 ***"},
    {"reg admin joe \"two words\" contact=x", "reg admin joe *** contact=x"},
    {"update node n1 contact=x", "update node n1 contact=x"},
    {"reg admin joe \"p=w x\"", "reg admin joe ***"},
    {"upd admin joe 9=z!", "upd admin joe ***"},
    {"set serverp Abc123", "set serverp ***"},
    {"upd node n1", "upd node n1"},
    // The server password settings and keyword values.
    {"set serverpassword Abc123", "set serverpassword ***"},
    {"set ldappassword Abc123", "set ldappassword ***"},
    {"def server s3 ldappa=Q1 -serverpassword=Q2 pa=Q3", "def server s3 ldappa=*** -serverpassword=*** pa=***"},
    {"define server s2 serverpa=Xy hla=1.2.3.4", "define server s2 serverpa=*** hla=1.2.3.4"},
    {"update server s2 password=Xy", "update server s2 password=***"},
    {"upd server srv2 pa=secret hla=10.0.0.1", "upd server srv2 pa=*** hla=10.0.0.1"},
    {R"(def server s PAS="a b" lla=1500)", R"(def server s PAS=*** lla=1500)"},
    {"x -pa=secret", "x -pa=***"},
    {"upd stg pool1 path=x p=y", "upd stg pool1 path=x p=y"},
    {"a  b=c", "a  b=c"},
    // Routed commands.
    {"SRV2: upd admin joe P1", "SRV2: upd admin joe ***"},
    {"SRV2:upd admin joe P1", "SRV2:upd admin joe ***"},
    {"(SRV2,SRV3) reg node n1 P1", "(SRV2,SRV3) reg node n1 ***"},
    {"SRV2: set serverpassword P1", "SRV2: set serverpassword ***"},
    // The server's own echo of such a command.
    {"ANS8000I Server command: 'upd admin joe P1'.", "ANS8000I Server command: 'upd admin joe ***'."},
    {"ANS8000I Server command: 'SRV2: reg node n1 P1'", "ANS8000I Server command: 'SRV2: reg node n1 ***'"},
    {"ANR2017I Administrator ADMIN issued command: UPDATE ADMIN JOE P1",
     "ANR2017I Administrator ADMIN issued command: UPDATE ADMIN JOE ***"},
    {"ANR2017I Administrator ADMIN issued command: DEFINE SERVER S2 SERVERPASSWORD=P1 HLA=x",
     "ANR2017I Administrator ADMIN issued command: DEFINE SERVER S2 SERVERPASSWORD=*** HLA=x"},
    {"ANR1699I Resolved SRV2 to 1 server(s) - issuing command UPD ADMIN joe P1 against server(s).",
     "ANR1699I Resolved SRV2 to 1 server(s) - issuing command UPD ADMIN joe *** against server(s)."},
    {"ANR1687I Output for command 'UPD ADMIN joe P1' issued against server SRV2 follows:",
     "ANR1687I Output for command 'UPD ADMIN joe ***' issued against server SRV2 follows:"},
    // Line by line, the line ends kept.
    {"q st\nupd admin joe P1\r\nq db", "q st\nupd admin joe ***\r\nq db"},
};

}  // namespace qorv::core
