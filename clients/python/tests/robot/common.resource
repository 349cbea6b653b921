*** Settings ***
Documentation     What every suite of the package starts: its own display and runtime directory when
...               asked for them (PRIVATE_SESSION), its own corvane-server, and the Swing test application
...               (CORVANE_APP) with its main window selected.
Library           CorvaneLibrary    timeout=20s
Library           PrivateSession.py

*** Variables ***
${MAIN}           Corvane Swing Test
${PRIVATE_SESSION}    %{CORVANE_PRIVATE_SESSION=no}

*** Keywords ***
Start The Test Application
    IF    $PRIVATE_SESSION == 'yes'
        ${display}=    Start Private Session
        Log    on display ${display}
    END
    ${address}=    Start Corvane Server
    Set Suite Variable    ${SERVER}    ${address}
    ${title}=    Start Java Application    %{CORVANE_APP}    title=${MAIN}
    Should Be Equal    ${title}    ${MAIN}
